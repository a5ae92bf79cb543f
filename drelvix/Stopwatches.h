// Eight stopwatches on the monotonic clock, in milliseconds. They need no output.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace drelvix {

class Stopwatches {
public:
    static constexpr int kCount = 8;

    // Numbers outside 0 to kCount - 1 are ignored.
    void start(std::int32_t s);
    // Milliseconds since start, saturated to the 32-bit range; 0 for an unknown
    // or never started stopwatch.
    std::int32_t read(std::int32_t s) const;

private:
    static bool valid(std::int32_t s) { return s >= 0 && s < kCount; }

    // Start time in nanoseconds of the monotonic clock; 0 means never started.
    std::array<std::atomic<std::int64_t>, kCount> started_{};
};

} // namespace drelvix
