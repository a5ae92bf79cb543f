// The as-run log and the silence alarm. It stands between the player's logic
// and the engine: every call is passed on, and from the calls and from the
// output's readings it tells what was heard. All on the player's one thread;
// the engine measures on the output's thread, this only reads its counters.
//
// A play is one PlayBuf to its end. Its start record is written once it is
// first heard (so that a crash still leaves it), its end record when it ends:
// played out, stopped, faded out (a stop after the fade's last step below the
// lowest volume), destroyed (the buffer or the output freed under it), output
// lost (no output played for 10 s), or error (it ended without a sound heard).
// Silence on air is a record "silence" (or "stall", an output that takes no
// sound or was moved to a sink that plays nowhere), then "back" when sound
// returns or "over" when the play ends first.
#pragma once

#include "client/AsRunPorts.h"
#include "client/PlayerTally.h"
#include "engine/Engine.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plenx {

struct AsRunPorts {
    Engine& engine;
    OutputMonitor& monitor;
    AirClock& clock;
    RecordWriter& writer;
    SilenceProgram& program;
    // One line for standard error.
    std::function<void(const std::string&)> say;
};

class AsRun final : public Engine {
public:
    AsRun(const AsRunPorts& ports, SilenceSettings settings, std::string host);
    ~AsRun() override;
    AsRun(const AsRun&) = delete;
    AsRun& operator=(const AsRun&) = delete;

    // Where the console is, for the records.
    void setConsole(std::string address) { console_ = std::move(address); }
    // Told of plays and alarms as they are logged; none by default.
    void setTally(PlayerTally* tally) { tally_ = tally; }
    // The timer's tick: reads the output, raises and ends alarms, notices a
    // play heard or ended that nobody asked the engine about.
    void tick();

    void InitPrimary(WindowId window) override;
    void SetHigh(WindowId window) override;
    void DestroyPrimary() override;
    void CreateBuf(WindowId window, std::int32_t n, const std::string& path,
                   std::int32_t size) override;
    void PrepareBuf(std::int32_t n) override;
    void PlayBuf(std::int32_t n, std::int32_t flags) override;
    void StopBuf(std::int32_t n) override;
    void DestroyBuf(std::int32_t n) override;
    std::int32_t IsBufInitialized(std::int32_t n) override;
    void VolumeBuf(std::int32_t n, std::int32_t volume) override;
    void BalancoBuf(std::int32_t n, std::int32_t balance) override;
    void FrequencBuf(std::int32_t n, std::int32_t rate) override;
    std::int32_t PosCurrentPlay(std::int32_t n) override;
    std::int32_t SizeFileBuffer(std::int32_t n) override;
    void SetCron(std::int32_t s) override;
    std::int32_t GetCron(std::int32_t s) override;

private:
    // The file of the buffer, as named and as found when it was created.
    struct Sound {
        std::string named;
        std::string opened;
        std::optional<std::int64_t> size;
        std::optional<std::int64_t> modifiedMs;
        std::optional<std::string> title;
        std::optional<std::string> artist;
    };
    // A level a play started at, and whether it changed during the play.
    struct Level {
        std::int32_t start = 0;
        bool changed = false;
    };
    struct Play {
        Level volume;
        Level balance;
        Level rate; // 0: the file's own
        OutputReading atStart;
        bool heard = false;
        std::int64_t heardUtcMs = 0;
        std::int64_t heardStep = 0;
        int silences = 0;
        std::int64_t silenceMs = 0;
    };
    enum class Alarm { None, Silence, Stall };

    void firstHeard(const OutputReading& reading);
    void end(const char* how);
    void endIfPlaying(const char* how);
    bool watching() const;
    void raise(Alarm kind, const OutputReading& reading);
    void over(const char* event, std::int64_t lengthMs, const OutputReading& reading);
    std::string identity() const;
    void write(std::int64_t utcMs, const std::string& fields);
    void setLevel(std::int32_t& now, Level Play::*level, std::int32_t value);

    AsRunPorts ports_;
    SilenceSettings settings_;
    std::string host_;
    std::string console_;
    std::string output_;
    Sound sound_;
    std::optional<Play> play_;
    std::int32_t volume_ = 0;
    std::int32_t balance_ = 0;
    std::int32_t rate_ = 0;
    bool fading_ = false;        // the last volume lay below the lowest: a fade's end
    bool onAir_ = false;         // a play was heard since the output opened
    std::int64_t quietFrom_ = 0; // steps before this are not judged
    std::int64_t lastSteps_ = -1;
    std::int64_t seenSound_ = 0; // the last step with sound at the last look
    std::int64_t stepsMovedMs_ = 0;
    Alarm alarm_ = Alarm::None;
    std::int64_t alarmFrom_ = 0;
    std::int64_t alarmMs_ = 0;
    PlayerTally* tally_ = nullptr;
};

} // namespace plenx
