// Runs the output on a thread of its own, so that the caller never waits while
// a sound device opens, closes or goes away; open() waits only for the last
// session's thread to end, close() for a paced output to stop.
//
// A session is one loop through these states:
//   Opening      -> Playing (an output plays) | Fallback (no sound device at all)
//   Playing      -> Reconnecting (the output failed or stopped taking sound)
//   Reconnecting -> Playing, tried again and again, 100 ms apart at first and
//                   2 s at most; plays under way end as played out once no
//                   output has played for 10 s
//   Fallback     -> Playing, tried every second while the null output keeps time
//   any          -> Closing (close())
// With DRELVIX_OUTPUT set to null or wav:, the paced output plays from the start.
#pragma once

#include "drelvix/output/FeederThread.h"
#include "drelvix/output/SilenceMeter.h"
#include "drelvix/play/Mixer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace drelvix {

struct OutputSetting;
class SoundOutput;

class OutputHost {
public:
    enum class State { Opening, Playing, Reconnecting, Fallback, Closing };

    explicit OutputHost(Mixer& mixer) : mixer_(mixer) {}
    ~OutputHost();

    OutputHost(const OutputHost&) = delete;
    OutputHost& operator=(const OutputHost&) = delete;

    // Starts the output named by DRELVIX_OUTPUT; nothing when it is open.
    void open();
    // The device closes in the background; a paced output (the null one
    // standing in included) has stopped on return.
    void close();
    bool isOpen() const { return open_; }
    // True once the open output plays what it is given, or the null output
    // stands in, and at the latest 3 s after open(): a play started now is
    // heard on cue, and nobody waits for a device for ever.
    bool ready() const;
    // Real-time scheduling for the thread that feeds the output, from now on.
    void setHigh() { feeder_.wantRealtime(); }

    // What was handed to the outputs, over every session (any thread).
    const SilenceMeter& meter() const { return meter_; }
    // Times an output ran out of sound.
    std::uint32_t underflows() const { return underflows_.load(); }
    // Times plays under way were ended because no output played for 10 s.
    std::uint32_t losses() const { return losses_.load(); }
    // The output playing was moved to a sink that plays nowhere.
    bool movedNowhere() const { return nowhere_.load(); }
    // Times an output that played stopped and was looked for again.
    std::uint32_t reconnects() const { return reconnects_.load(); }
    // The output playing or last tried, as DRELVIX_OUTPUT would name it.
    std::string name() const;

private:
    using Clock = std::chrono::steady_clock;

    void session();
    void setState(State next);
    std::unique_ptr<SoundOutput> tryOutput(const OutputSetting& setting, bool& nothingThere);
    bool play(SoundOutput& output);
    void runPaced(const std::string& wavPath, std::optional<Clock::time_point> until);
    bool waitUntil(Clock::time_point deadline);
    void becomeReady();
    void setName(std::string name);

    Mixer& mixer_;
    bool open_ = false;
    std::thread thread_;
    std::atomic<State> state_{State::Closing};
    std::atomic<bool> paced_{false};
    std::atomic<bool> ready_{false};
    std::atomic<Clock::time_point> readyBy_{};
    std::optional<std::uint64_t> resumeFrom_;
    // The output that played last was a sound server's: when it fails, only a
    // server is tried again.
    bool viaServer_ = false;
    FeederThread feeder_;
    SilenceMeter meter_{SilenceMeter::levelFromEnvironment()};
    std::atomic<std::uint32_t> underflows_{0};
    std::atomic<std::uint32_t> losses_{0};
    std::atomic<bool> nowhere_{false};
    std::atomic<std::uint32_t> reconnects_{0};
    mutable std::mutex nameMutex_;
    std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool closing_ = false;
};

} // namespace drelvix
