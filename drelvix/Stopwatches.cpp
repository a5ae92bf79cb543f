/*
 * Keeps a start time for each stopwatch and works out the time passed when asked; the slots are
 * atomic, so one thread may start what another reads.
 */
#include "drelvix/Stopwatches.h"

#include <chrono>
#include <limits>

namespace drelvix {

namespace {

std::int64_t nowNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

void Stopwatches::start(std::int32_t s) {
    if (valid(s)) {
        started_[s].store(nowNs());
    }
}

std::int32_t Stopwatches::read(std::int32_t s) const {
    if (!valid(s)) {
        return 0;
    }
    const std::int64_t start = started_[s].load();
    if (start == 0) {
        return 0;
    }
    // Whole milliseconds, cut down: 1,999,999 ns reads as 1. The cap is reached after nearly 25
    // days.
    const std::int64_t ms = (nowNs() - start) / 1'000'000;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

} // namespace drelvix
