// PipeWire's sinks natively: a pw_stream whose process callback runs on
// PipeWire's real-time data thread and renders the mix for each cycle of the
// graph, as a sound card's callback does. Nothing is queued beyond the cycle
// being played, so a change is heard within a cycle or two of the graph,
// whatever else runs on the server: the stream asks for the graph's quantum.
// Never starts a server; one that is not there is a reason, not a wait, and one
// that does not answer is given up on at a deadline.
#pragma once

#include "drelvix/output/PipeWireCycle.h"
#include "drelvix/output/SoundOutput.h"
#include "drelvix/shared/Realtime.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_stream;
struct pw_time;
struct spa_dict;
struct spa_source;

namespace drelvix {

class PipeWireConnection;

class PipeWireOutput : public SoundOutput {
public:
    static constexpr double kRate = 48000.0;
    // The graph's cycle asked for: a change waits at most for the cycle being
    // played and the one being rendered.
    static constexpr int kDefaultQuantum = 512;

    struct Options {
        std::string sink;  // empty: the server's default
        int latencyMs = 0; // the graph's cycle, fixed; 0: kDefaultQuantum, grown after misses
        Deadline deadline; // for the connection and the stream
    };

    // The names of PipeWire's sinks, in the order the server made them;
    // nothing when PipeWire is not running or has no sink (a PipeWire that
    // moves only video leaves the sound to PulseAudio). `silent`: it is there
    // but did not answer by `deadline`.
    static std::optional<std::vector<std::string>> sinks(Deadline deadline, bool& silent);
    // Null with the reason (and whether the server is there but silent) when
    // that fails.
    static std::unique_ptr<PipeWireOutput> open(const StreamTarget& target, const Options& options,
                                                std::string& reason, bool& silent);
    ~PipeWireOutput() override;

    bool playing() const override { return started_.load(); }
    bool active() const override;
    std::uint64_t underflows() const override { return underflows_.load(); }
    bool movedNowhere() const override { return nowhere_.load(); }

    PipeWireOutput(const PipeWireOutput&) = delete;
    PipeWireOutput& operator=(const PipeWireOutput&) = delete;

    // The data thread: one cycle of the graph.
    void process();
    // The loop's thread.
    void stateChanged(bool failed);
    void globalAdded(std::uint32_t id, const char* type, const spa_dict* props);
    void globalRemoved(std::uint32_t id);
    // The properties of the sink node the stream moved to.
    void movedToNode(const spa_dict* props);
    // The loop's thread, now and then: the cycle to ask the graph for.
    void tend();

private:
    struct Listeners;

    explicit PipeWireOutput(const StreamTarget& target);
    bool start(const Options& options, std::string& reason, bool& silent);
    void fill(float* out, std::size_t frames) DRELVIX_NONBLOCKING;
    void countUnderflow(const pw_time& time, std::uint64_t cycleFrames);
    void askCycle(std::uint32_t frames);
    static bool behind(const pw_time& time);
    void askWhatMade(std::uint32_t node, const std::string& sink);
    void forgetMove();

    StreamTarget target_;
    std::unique_ptr<PipeWireConnection> connection_;
    std::unique_ptr<Listeners> listeners_;
    pw_stream* stream_ = nullptr;
    // The loop's own: the cycle asked for, and the timer that tends it.
    std::optional<CyclePolicy> policy_;
    spa_source* tending_ = nullptr;
    // The sinks by node, and the one the stream is linked to: a link to
    // another is a move (the sink went, or the user moved the stream).
    std::vector<std::pair<std::uint32_t, std::string>> sinkNodes_;
    std::optional<std::uint32_t> linkedTo_;
    std::string asked_;                    // the sink device:NAME chose
    std::optional<std::string> movedSink_; // moved to, not yet said
    std::atomic<bool> nowhere_{false};
    // The last cycle played, on the graph's clock.
    StreamCycle lastCycle_;

    // Tests only: the data thread holds one cycle up this long.
    std::chrono::milliseconds heldFor_{0};
    std::uint64_t cycles_ = 0;
    std::atomic<std::uint64_t> underflows_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> failed_{false};
};

} // namespace drelvix
