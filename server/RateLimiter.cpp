/*
 * Buckets refill only when looked at: admit() credits the time passed since the last call, so no
 * timer is needed.
 */
#include "server/RateLimiter.h"

#include <algorithm>

namespace plenx::server {

namespace {
double seconds(RateLimiter::Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}
} // namespace

void RateLimiter::forgetIdle(Clock::time_point now) {
    // Dropping a full bucket loses nothing, since a new sender starts with burst_ tokens too.
    std::erase_if(buckets_, [&](const auto& entry) {
        return entry.second.tokens + seconds(now - entry.second.filled) * rate_ >= burst_;
    });
}

bool RateLimiter::admit(const std::string& sender, Clock::time_point now) {
    auto found = buckets_.find(sender);
    if (found == buckets_.end()) {
        if (buckets_.size() >= maxSenders_) {
            forgetIdle(now);
            // With every bucket still refilling, new senders are refused while known ones carry
            // on.
            if (buckets_.size() >= maxSenders_) {
                return false;
            }
        }
        found = buckets_.emplace(sender, Bucket{burst_, now}).first;
    }
    Bucket& bucket = found->second;
    bucket.tokens = std::min(burst_, bucket.tokens + seconds(now - bucket.filled) * rate_);
    // Moved even on refusal, or the same time would be credited twice.
    bucket.filled = now;
    if (bucket.tokens < 1.0) {
        return false;
    }
    bucket.tokens -= 1.0;
    return true;
}

} // namespace plenx::server
