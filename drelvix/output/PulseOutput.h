// A sound server's sinks (PulseAudio, or PipeWire through pipewire-pulse)
// through libpulse: a playback stream fed from its threaded main loop. Never
// starts a server; one that is not there is a reason, not a wait, and one
// that does not answer is given up on at a deadline.
//
// The stream keeps a deep queue in the server, so that a feeding thread that
// stalls loses nothing; a change is still heard at once, as the frames queued
// beyond what is being heard (plus a guard for the way there) are rendered
// again and written over the old ones, and the server rewinds to take them.
#pragma once

#include "drelvix/output/SoundOutput.h"
#include "drelvix/shared/Realtime.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_io_event;
struct pa_time_event;
struct pa_operation;
struct pa_sink_info;

namespace drelvix {

// A connection to the server the environment names, with its main loop running.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // False with the server's reason when it does not answer by `deadline`;
    // `silent` then tells a server that is there but does not answer.
    bool connect(Deadline deadline, std::string& reason, bool& silent);
    // The names of the server's sinks; nothing when no server answers by
    // `deadline` (`silent` as above).
    static std::optional<std::vector<std::string>> sinks(Deadline deadline, bool& silent);

    // True when the server is PipeWire's (pipewire-pulse), asked by `deadline`.
    bool onPipeWire(Deadline deadline);

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    // With the loop's lock held: waits for the loop's next signal; false once
    // `deadline` has passed.
    bool wait(Deadline deadline);

private:
    pa_threaded_mainloop* loop_;
    pa_context* context_ = nullptr;
};

class PulseOutput : public SoundOutput {
public:
    static constexpr double kRate = 48000.0;

    struct Options {
        std::string sink;                        // empty: the server's default
        int depthMs = 0;                         // 0: the engine's own depth
        Deadline deadline;                       // for the connection and the stream
        std::optional<std::uint64_t> resumeFrom; // the mixer frame to go on from
    };

    // Null with the reason (and whether the server is there but silent) when
    // that fails.
    static std::unique_ptr<PulseOutput> open(const StreamTarget& target, const Options& options,
                                             std::string& reason, bool& silent);
    ~PulseOutput() override;

    bool playing() const override { return started_.load(); }
    bool active() const override;
    std::uint64_t underflows() const override { return underflows_.load(); }
    std::optional<std::uint64_t> lastHeard() const override { return heard_.load(); }
    bool movedNowhere() const override { return nowhere_.load(); }

    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    // The main loop's thread.
    // The server asks for `bytes` more.
    void onRequest(std::size_t bytes);
    void onChange();
    void tick();
    // The pause after the last rewrite is over: the changes that waited for it.
    void onChangesDue();
    void started() { started_.store(true); }
    void underflow() { underflows_.fetch_add(1); }
    void moved();
    // The sink moved to, as the server describes it (null: it went again).
    void movedTo(const pa_sink_info* sink);
    void streamStateChanged();

private:
    explicit PulseOutput(const StreamTarget& target);
    bool start(const Options& options, std::string& reason, bool& silent);
    // The rendering, marked as the callback's; the handlers above add what
    // may wait (reading the wake-up, uncorking, restarting the tick).
    void fill(std::size_t bytes) DRELVIX_NONBLOCKING;
    void rewrite() DRELVIX_NONBLOCKING;
    void publishHeard() DRELVIX_NONBLOCKING;
    std::uint64_t oldestAgain() const DRELVIX_NONBLOCKING;
    VoiceLane::Change waitingChange() const DRELVIX_NONBLOCKING;
    // Where the server is now; publishes it as heard when it is further.
    std::uint64_t updateHeard() DRELVIX_NONBLOCKING;
    void awaitReached(std::uint64_t now);
    void write(const float* frames, std::size_t count, std::int64_t offset,
               int seek) DRELVIX_NONBLOCKING;

    StreamTarget target_;
    PulseConnection connection_;
    pa_stream* stream_ = nullptr;
    pa_io_event* changes_ = nullptr;
    pa_time_event* ticker_ = nullptr;
    pa_time_event* changesDue_ = nullptr; // armed while changes wait for the pause
    std::string asked_;                   // the sink device:NAME chose
    std::string movedSink_;
    pa_operation* sinkQuery_ = nullptr; // what the sink moved to is
    std::vector<float> again_;
    std::uint64_t base_ = 0; // the mixer frame of the stream's first frame
    std::optional<std::uint64_t> resumeFrom_;
    std::size_t guardFrames_ = 0;
    bool corked_ = true;
    bool taken_ = false; // the server has taken sound of this stream
    std::uint64_t lastRewrite_ = 0;
    std::atomic<std::uint64_t> heard_{0};
    std::uint64_t lastTaken_ = 0; // steady clock, in microseconds
    std::uint64_t lastTick_ = 0;
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> nowhere_{false};
};

} // namespace drelvix
