// The machine's clocks for the as-run log.
#pragma once

#include "client/AsRunPorts.h"

#include <chrono>

namespace plenx {

// Gives wall time and monotonic time in whole milliseconds, cut and not rounded. Measure intervals
// with steadyMs, as utcMs jumps when the system clock is set.
class SystemClock final : public AirClock {
public:
    std::int64_t utcMs() override { return since(std::chrono::system_clock::now()); }
    std::int64_t steadyMs() override { return since(std::chrono::steady_clock::now()); }

private:
    template <typename Time> static std::int64_t since(Time time) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch())
            .count();
    }
};

} // namespace plenx
