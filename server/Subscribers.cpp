/*
 * Keeps a list of targets with the time each lease ends. Both methods drop expired leases first,
 * so no separate timer is needed.
 */
#include "server/Subscribers.h"

#include <algorithm>

namespace plenx::server {

bool Subscribers::renew(const OscTarget& target, Clock::time_point now) {
    // Frees expired places before the count is tested against kMax.
    active(now);
    const auto held = std::find_if(leases_.begin(), leases_.end(),
                                   [&](const Lease& lease) { return lease.target == target; });
    if (held != leases_.end()) {
        held->until = now + kLease;
        return true;
    }
    if (leases_.size() >= kMax) {
        return false;
    }
    leases_.push_back({target, now + kLease});
    return true;
}

// The result refers to active_, which the next call, also one made by renew, refills.
const std::vector<OscTarget>& Subscribers::active(Clock::time_point now) {
    std::erase_if(leases_, [&](const Lease& lease) { return lease.until <= now; });
    active_.clear();
    for (const Lease& lease : leases_) {
        active_.push_back(lease.target);
    }
    return active_;
}

} // namespace plenx::server
