// The PipeWire output's cycles, apart from PipeWire itself: whether the graph
// ran a cycle without the stream, and how long a cycle the stream asks for.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace drelvix {

// One cycle of the stream, on the graph's clock.
struct StreamCycle {
    std::uint64_t ticks = 0; // the graph's clock, in its own ticks
    std::int64_t nowNs = 0;  // when the graph's cycle began (monotonic)
    // A tick, in seconds: the graph's rate (44.1 kHz ... 192 kHz), not the stream's.
    std::uint32_t tickNum = 1;
    std::uint32_t tickDenom = 48000;
    std::uint64_t frames = 0; // what the stream rendered for it, at `streamRate`
};

// True when the graph ran at least one cycle without the stream between `last`
// and `now` (the stream's thread was not run in time): the sink played
// silence for it. A graph that paused meanwhile (a sink that suspended) ran
// no cycles, and missed none.
bool missedBetween(const StreamCycle& last, const StreamCycle& now, double streamRate);

// How long a cycle the stream asks the graph for. A machine that holds a
// real-time thread up longer than a cycle loses that cycle (dead air): after
// a missed one the cycle doubles, up to kLongest, and after kQuiet without a
// miss it steps back towards the shortest, as a change waits for a longer
// cycle. PipeWire's graph (0.3.65) drops the first cycle after its cycle
// shortens, whoever shortened it (a jump of that cycle; growing loses
// nothing), so a step back waits for the output to be silent. A cycle the
// user set never changes.
class CyclePolicy {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::uint32_t kLongest = 2048;
    static constexpr auto kQuiet = std::chrono::minutes(3);
    // Tests only: how long each of the forced cycles is asked for.
    static constexpr auto kForcedStep = std::chrono::seconds(1);

    struct Step {
        std::uint32_t from;
        std::uint32_t to;
        std::string why;
    };

    // From `shortest`, growing after misses.
    static CyclePolicy adaptive(std::uint32_t shortest, Clock::time_point now);
    // Never changes (DRELVIX_LATENCY_MS).
    static CyclePolicy fixed(std::uint32_t frames);
    // Tests only: the cycles in `list` ("2048 1024"), one after the other
    // for kForcedStep each, round and round; nothing when `list` names none.
    static std::optional<CyclePolicy> forced(const char* list, Clock::time_point now);

    // The cycles missed so far, and whether the output is silent, at `now`:
    // the step to take, if any.
    std::optional<Step> check(std::uint64_t missed, bool silent, Clock::time_point now);
    std::uint32_t frames() const { return frames_; }

private:
    CyclePolicy(std::uint32_t frames, Clock::time_point now);

    std::uint32_t shortest_;
    std::uint32_t frames_;
    bool fixed_ = false;
    std::uint64_t missed_ = 0;
    Clock::time_point quietSince_;
    std::vector<std::uint32_t> forced_;
    std::size_t nextForced_ = 0;
};

// "the PipeWire cycle grows to 1024 frames (21.3 ms): a cycle was missed"
std::string stepSaid(const CyclePolicy::Step& step, double streamRate);

} // namespace drelvix
