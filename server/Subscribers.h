// The feedback's subscribers: each holds a lease that a new /plenx/subscribe
// renews; an expired one gets nothing more. At most kMax at once.
#pragma once

#include "server/OscMessage.h"

#include <chrono>
#include <vector>

namespace plenx::server {

class Subscribers {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLease{10};
    static constexpr std::size_t kMax = 16;

    // Takes or renews the lease of target; false when kMax others hold one.
    bool renew(const OscTarget& target, Clock::time_point now);
    // Those whose lease runs at `now`; expired ones are forgotten.
    const std::vector<OscTarget>& active(Clock::time_point now);

private:
    struct Lease {
        OscTarget target;
        Clock::time_point until;
    };
    std::vector<Lease> leases_;
    std::vector<OscTarget> active_;
};

} // namespace plenx::server
