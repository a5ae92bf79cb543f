/*
 * Decides from plain numbers, without calling PipeWire, whether a cycle was lost and how long the
 * next ones should be. missedBetween() compares two neighbouring cycles; its caller adds the
 * misses up, and CyclePolicy::check() turns that running total into a step when it has grown.
 */
#include "drelvix/output/PipeWireCycle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace drelvix {

namespace {

constexpr std::int64_t kNsPerSecond = 1000000000;

} // namespace

bool missedBetween(const StreamCycle& last, const StreamCycle& now, double streamRate) {
    // The last cycle's length on the graph's clock, where the stream's frames
    // at 48 kHz are twice as many ticks at 96 kHz.
    const double seconds = static_cast<double>(last.frames) / streamRate;
    // With 1024 frames at 48 kHz and ticks of 1/48000 s this is 1024; ticks of 1/96000 s make it
    // 2048.
    const auto cycle =
        static_cast<std::uint64_t>(std::llround(seconds * now.tickDenom / now.tickNum));
    const auto cycleNs = static_cast<std::int64_t>(seconds * kNsPerSecond);
    if (cycle == 0 || now.ticks <= last.ticks + cycle) {
        return false;
    }
    // Rounded to whole cycles, so a delay below half a cycle counts as none: with a cycle of 1024,
    // 2048 ticks apart give (1024 + 512) / 1024 = 1, and 1500 apart give 988 / 1024 = 0.
    const std::uint64_t missed = (now.ticks - last.ticks - cycle + cycle / 2) / cycle;
    const auto ranNs = static_cast<std::int64_t>((now.ticks - last.ticks) * kNsPerSecond *
                                                 now.tickNum / now.tickDenom);
    // A paused graph's ticks advance less than the monotonic clock does; more than one cycle short
    // means a pause, not a miss.
    return missed > 0 && ranNs >= now.nowNs - last.nowNs - cycleNs;
}

CyclePolicy::CyclePolicy(std::uint32_t frames, Clock::time_point now)
    : shortest_(frames), frames_(frames), quietSince_(now) {}

CyclePolicy CyclePolicy::adaptive(std::uint32_t shortest, Clock::time_point now) {
    return CyclePolicy(shortest, now);
}

CyclePolicy CyclePolicy::fixed(std::uint32_t frames) {
    CyclePolicy policy(frames, Clock::time_point());
    policy.fixed_ = true;
    return policy;
}

std::optional<CyclePolicy> CyclePolicy::forced(const char* list, Clock::time_point now) {
    std::vector<std::uint32_t> cycles;
    std::istringstream words(list != nullptr ? list : "");
    for (std::uint32_t frames = 0; words >> frames;) {
        cycles.push_back(frames);
    }
    if (cycles.empty()) {
        return std::nullopt;
    }
    CyclePolicy policy(cycles.front(), now);
    policy.forced_ = std::move(cycles);
    policy.nextForced_ = 1 % policy.forced_.size();
    return policy;
}

std::optional<CyclePolicy::Step> CyclePolicy::check(std::uint64_t missed, bool silent,
                                                    Clock::time_point now) {
    // `missed` is a total, so only growth since the last check counts.
    const bool missedAgain = missed > missed_;
    missed_ = missed;
    const std::uint32_t from = frames_;
    if (!forced_.empty()) {
        if (now - quietSince_ < kForcedStep) {
            return std::nullopt;
        }
        quietSince_ = now;
        frames_ = forced_[nextForced_];
        nextForced_ = (nextForced_ + 1) % forced_.size();
        return frames_ != from ? std::optional(Step{from, frames_, "as the test asks"})
                               : std::nullopt;
    }
    if (fixed_) {
        return std::nullopt;
    }
    if (missedAgain) {
        quietSince_ = now;
        if (frames_ >= kLongest) {
            return std::nullopt;
        }
        frames_ = std::min(2 * frames_, kLongest);
        return Step{from, frames_, "a cycle was missed"};
    }
    // Waiting for silence leaves quietSince_ alone, so the step comes at the first silent check
    // after kQuiet; each step then starts a new quiet spell. With a shortest cycle of 480, 2048
    // goes to 1024, 512, then 480, not 256.
    if (frames_ <= shortest_ || now - quietSince_ < kQuiet || !silent) {
        return std::nullopt;
    }
    quietSince_ = now;
    frames_ = std::max(frames_ / 2, shortest_);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(kQuiet).count();
    return Step{from, frames_, "no cycle missed for " + std::to_string(minutes) + " minutes"};
}

std::string stepSaid(const CyclePolicy::Step& step, double streamRate) {
    char cycle[64];
    std::snprintf(cycle, sizeof cycle, "%u frames (%.1f ms)", step.to,
                  step.to * 1000.0 / streamRate);
    return std::string("the PipeWire cycle ") +
           (step.to > step.from ? "grows to " : "returns to ") + cycle + ": " + step.why;
}

} // namespace drelvix
