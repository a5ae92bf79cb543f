// A fake engine for tests: records every call as one text line (the operation's
// name and its arguments, separated by blanks) and answers from settable values.
#pragma once

#include "engine/Engine.h"

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace plenx::test {

// Every override goes through record, which stores the line in calls and then runs onCall; a
// method with a result reads its answer only after that. A hook can therefore change loaded,
// position, size or cron and affect the very call that triggered it. Setters only record: SetCron
// leaves cron as it was.
class RecordingEngine : public Engine {
public:
    std::vector<std::string> calls;

    // Answers. IsBufInitialized takes the queued answers first, then `loaded`.
    std::deque<std::int32_t> loadAnswers;
    std::int32_t loaded = 1;
    std::int32_t size = 1000;
    std::int32_t position = 0;
    std::int32_t cron = 0;

    // Runs after each call is recorded, with the call's line (to inject events).
    std::function<void(const std::string&)> onCall;

    void InitPrimary(WindowId w) override { record("InitPrimary", w); }
    void SetHigh(WindowId w) override { record("SetHigh", w); }
    void DestroyPrimary() override { record("DestroyPrimary"); }
    void CreateBuf(WindowId w, std::int32_t n, const std::string& path, std::int32_t sz) override {
        // The brackets mark where the path starts and ends, so an empty path still shows, as "[]",
        // and blanks inside a path stay distinguishable from separators.
        record("CreateBuf", w, n, "[" + path + "]", sz);
    }
    void PrepareBuf(std::int32_t n) override { record("PrepareBuf", n); }
    void PlayBuf(std::int32_t n, std::int32_t flags) override { record("PlayBuf", n, flags); }
    void StopBuf(std::int32_t n) override { record("StopBuf", n); }
    void DestroyBuf(std::int32_t n) override { record("DestroyBuf", n); }
    std::int32_t IsBufInitialized(std::int32_t n) override {
        record("IsBufInitialized", n);
        // Queued answers are used up one per call: with {0, 0} queued and loaded at 1, three calls
        // return 0, 0, 1.
        if (!loadAnswers.empty()) {
            const auto answer = loadAnswers.front();
            loadAnswers.pop_front();
            return answer;
        }
        return loaded;
    }
    void VolumeBuf(std::int32_t n, std::int32_t v) override { record("VolumeBuf", n, v); }
    void BalancoBuf(std::int32_t n, std::int32_t b) override { record("BalancoBuf", n, b); }
    void FrequencBuf(std::int32_t n, std::int32_t r) override { record("FrequencBuf", n, r); }
    std::int32_t PosCurrentPlay(std::int32_t n) override {
        record("PosCurrentPlay", n);
        return position;
    }
    std::int32_t SizeFileBuffer(std::int32_t n) override {
        record("SizeFileBuffer", n);
        return size;
    }
    void SetCron(std::int32_t s) override { record("SetCron", s); }
    std::int32_t GetCron(std::int32_t s) override {
        record("GetCron", s);
        return cron;
    }

    // The calls whose line begins with `name`.
    std::vector<std::string> callsOf(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& c : calls) {
            // The whole-line comparison finds calls without arguments, such as DestroyPrimary. The
            // added blank stops partial names from matching: "Destroy" finds neither
            // DestroyPrimary nor DestroyBuf.
            if (c == name || c.rfind(name + " ", 0) == 0) {
                out.push_back(c);
            }
        }
        return out;
    }

private:
    static std::string text(const std::string& s) { return s; }
    static std::string text(const char* s) { return s; }
    template <typename T> static std::string text(T v) { return std::to_string(v); }

    // Stores the line before running the hook, so the hook finds the current call already in
    // calls. The hook gets the local string, not the stored element, because a hook that calls the
    // engine again can make the vector reallocate.
    template <typename... Args> void record(const char* name, Args... args) {
        std::string line = name;
        ((line += " " + text(args)), ...);
        calls.push_back(line);
        if (onCall) {
            onCall(line);
        }
    }
};

} // namespace plenx::test
