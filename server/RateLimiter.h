// A token bucket per sender: each message takes a token, tokens come back at
// `rate` a second up to `burst`. What finds the bucket empty is dropped.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace plenx::server {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(double rate, double burst, std::size_t maxSenders = 1024)
        : rate_(rate), burst_(burst), maxSenders_(maxSenders) {}

    // True when sender may send one more message at `now`.
    bool admit(const std::string& sender, Clock::time_point now);

private:
    struct Bucket {
        double tokens;
        Clock::time_point filled;
    };
    // Forgets senders whose bucket has filled up again: they are as new.
    void forgetIdle(Clock::time_point now);

    double rate_;
    double burst_;
    std::size_t maxSenders_;
    std::unordered_map<std::string, Bucket> buckets_;
};

} // namespace plenx::server
