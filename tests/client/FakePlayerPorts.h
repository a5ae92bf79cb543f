// Recording fakes for every port of the player's logic, with the engine's calls
// and the player's other actions in one ordered log.
#pragma once

#include "client/PlayerPorts.h"
#include "tests/support/RecordingEngine.h"

#include <functional>
#include <string>
#include <vector>

namespace plenx::test {

class FakePlayerPorts : public ReplySender,
                        public WatcherSwitch,
                        public PlayerWindow,
                        public EventPump,
                        public Sleeper,
                        public Connection,
                        public Reporter {
public:
    static constexpr WindowId kWindow = 4242;

    RecordingEngine engine;
    std::vector<std::string> sent;    // frames, in order
    std::vector<std::string> reports; // default exception reports
    std::vector<std::string> log;     // engine calls and other actions, in order
    std::vector<std::string> notes;   // lines for standard error only
    bool watcher = false;
    int sleeps = 0;
    std::function<void()> onPump; // what arrives while the events are pumped

    FakePlayerPorts() {
        engine.onCall = [this](const std::string& line) { log.push_back(line); };
    }

    PlayerPorts ports() {
        return PlayerPorts{engine, *this, *this, *this, *this, *this, *this, *this};
    }

    void send(const std::string& frame) override {
        sent.push_back(frame);
        log.push_back("send " + frame);
    }
    void setWatcherEnabled(bool enabled) override {
        watcher = enabled;
        log.push_back(enabled ? "watcher on" : "watcher off");
    }
    WindowId nativeId() override { return kWindow; }
    void minimise() override { log.push_back("minimise"); }
    void closeWindow(CloseReason reason) override {
        log.push_back(reason == CloseReason::Requested ? "close requested" : "close ended");
    }
    void processEvents() override {
        log.push_back("pump");
        if (onPump) {
            onPump();
        }
    }
    void sleep1ms() override { ++sleeps; }
    void connectTo(const std::string& host, std::uint16_t port) override {
        log.push_back("connect " + host + " " + std::to_string(port));
    }
    void abort() override { log.push_back("abort"); }
    void report(std::string_view message) override { reports.emplace_back(message); }
    void errorBox(std::string_view text) override { log.push_back("box " + std::string(text)); }
    void note(std::string_view line) override { notes.emplace_back(line); }

    // The log without one kind of entry, e.g. the load wait's repeated asks.
    std::vector<std::string> logWithout(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : log) {
            if (line.rfind(prefix, 0) != 0) {
                out.push_back(line);
            }
        }
        return out;
    }
};

} // namespace plenx::test
