// The peak of what the output is handed, in steps of 10 ms, against the
// silence level (DRELVIX_SILENCE_DB, default -50 dBFS). The output's thread
// measures; any thread reads two counters: the steps measured so far (the
// output's own clock), the last step with sound and the first of its stretch,
// so that a reader that looks late still knows exactly where a silence began
// and ended. Besides, the peak of each side over the last second, for the
// player's metrics.
#pragma once

#include "drelvix/shared/Realtime.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace drelvix {

class SilenceMeter {
public:
    static constexpr double kDefaultDb = -50.0;

    // Caller's thread, before any output runs.
    explicit SilenceMeter(double levelDb);
    // DRELVIX_SILENCE_DB, a bad value said once on standard error.
    static double levelFromEnvironment();

    // The output's thread: `count` stereo frames as handed to the output,
    // after every level.
    void measure(const float* frames, std::size_t count, double rate) DRELVIX_NONBLOCKING;

    // Any thread. 64 bits: a 32-bit count of 10 ms steps runs out after 497 days.
    std::uint64_t steps() const { return steps_.load(std::memory_order_acquire); }
    std::uint64_t lastSound() const { return lastSound_.load(std::memory_order_acquire); }
    // The first step of the last stretch of steps with sound.
    std::uint64_t soundFrom() const { return soundFrom_.load(std::memory_order_acquire); }
    // The highest sample of one side (0 left, 1 right) over the last 100 steps.
    float lastSecondPeak(int side) const {
        return secondPeak_[side].load(std::memory_order_relaxed);
    }

private:
    float level_;
    static constexpr std::size_t kSecondSteps = 100;

    std::array<float, 2> peak_{};
    // Each step's peak per side, a ring of the last second.
    std::array<std::array<float, kSecondSteps>, 2> stepPeaks_{};
    std::size_t ringAt_ = 0;
    std::array<std::atomic<float>, 2> secondPeak_{};
    std::size_t inStep_ = 0;
    std::atomic<std::uint64_t> steps_{0};
    std::atomic<std::uint64_t> lastSound_{0};
    std::atomic<std::uint64_t> soundFrom_{0};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
};

} // namespace drelvix
