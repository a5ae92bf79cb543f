// A second "go" for the same slot within the guard time is a double press of
// a remote button, not a new cue: it is ignored.
#pragma once

#include "server/Texts.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace plenx::server {

class GoGuard {
public:
    using Clock = std::chrono::steady_clock;

    explicit GoGuard(std::chrono::milliseconds guard) : guard_(guard) {}

    // True when a "go" for slot (0 to 7) may run at `now`; the time of each
    // admitted one counts.
    bool admit(std::int32_t slot, Clock::time_point now) {
        auto& last = last_.at(static_cast<std::size_t>(slot));
        if (last && now - *last < guard_) {
            return false;
        }
        last = now;
        return true;
    }

private:
    std::chrono::milliseconds guard_;
    std::array<std::optional<Clock::time_point>, kSlots> last_{};
};

} // namespace plenx::server
