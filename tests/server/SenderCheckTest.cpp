// The sender filter, the rate limit, the go guard and the subscribers' leases.
#include "server/GoGuard.h"
#include "server/RateLimiter.h"
#include "server/SenderFilter.h"
#include "server/Subscribers.h"

#include <gtest/gtest.h>

namespace plenx::server {
namespace {

using namespace std::chrono_literals;

TEST(SenderFilterTest, LoopbackAlwaysAndTheListedNetworks) {
    // With an empty list only the loopback senders in the table are let in.
    const SenderFilter none("");
    // Blanks around entries are ignored, and an address without a prefix length matches itself
    // only. Entries that cannot be read, such as a prefix of 33 bits for a 32-bit address, are
    // collected in problems() in list order, and the others still apply.
    const SenderFilter listed(" 192.0.2.0/24, 2001:db8::/32 ,198.51.100.7,nonsense,10.0.0.0/33");
    EXPECT_EQ(listed.problems(), (std::vector<std::string>{"nonsense", "10.0.0.0/33"}));
    struct Case {
        const char* sender;
        bool byNone;
        bool byListed;
    } cases[] = {
        {"127.0.0.1", true, true},
        {"127.0.0.2", true, true},
        {"::1", true, true},
        {"::ffff:127.0.0.1", true, true},
        {"192.0.2.200", false, true},
        {"::ffff:192.0.2.9", false, true},
        {"192.0.3.1", false, false},
        {"2001:db8:1::5", false, true},
        {"2001:db9::5", false, false},
        {"198.51.100.7", false, true},
        {"198.51.100.8", false, false},
        {"10.0.0.1", false, false},
        {"", false, false},
        {"localhost", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(none.allows(c.sender), c.byNone) << c.sender;
        EXPECT_EQ(listed.allows(c.sender), c.byListed) << c.sender;
    }
}

TEST(RateLimiterTest, ABurstThenTheRatePerSender) {
    RateLimiter limiter(200, 50);
    const auto start = RateLimiter::Clock::now();
    int admitted = 0;
    for (int i = 0; i < 1000; ++i) {
        // The time is the same for all 1000 tries, so nothing is refilled and just the burst of 50
        // passes.
        admitted += limiter.admit("a", start) ? 1 : 0;
    }
    EXPECT_EQ(admitted, 50);
    EXPECT_TRUE(limiter.admit("b", start)); // another sender has its own bucket
    // A second at 1000 messages a second lets 200 more through.
    admitted = 0;
    // The bucket starts empty and gains 0.2 of a message per millisecond, so one try in five
    // succeeds: 200 out of 1000.
    for (int ms = 1; ms <= 1000; ++ms) {
        admitted += limiter.admit("a", start + std::chrono::milliseconds(ms)) ? 1 : 0;
    }
    EXPECT_EQ(admitted, 200);
}

TEST(GoGuardTest, ASecondGoForASlotWithinTheGuardIsRefused) {
    GoGuard guard(100ms);
    const auto t = GoGuard::Clock::now();
    EXPECT_TRUE(guard.admit(0, t));
    // Times are passed in, so no test has to sleep. This refusal does not prolong the guard: the
    // go at exactly 100 ms, counted from the first, is admitted again.
    EXPECT_FALSE(guard.admit(0, t + 99ms));
    EXPECT_TRUE(guard.admit(1, t + 50ms));
    EXPECT_TRUE(guard.admit(0, t + 100ms));
}

TEST(SubscribersTest, ALeaseRunsTenSecondsFromItsLastRenewal) {
    Subscribers subscribers;
    const auto t = Subscribers::Clock::now();
    const OscTarget a{"127.0.0.1", 9000};
    const OscTarget b{"::1", 9001};
    EXPECT_TRUE(subscribers.renew(a, t));
    EXPECT_TRUE(subscribers.renew(b, t + 5s));
    EXPECT_TRUE(subscribers.renew(a, t + 8s));
    // The lease of a runs to 18 s (8 + 10) and that of b to 15 s (5 + 10). At 14 s both are
    // active, at 16 s only a, and at 18 s none, so the end itself is excluded. Renewing a did not
    // move it behind b.
    EXPECT_EQ(subscribers.active(t + 14s), (std::vector<OscTarget>{a, b}));
    EXPECT_EQ(subscribers.active(t + 16s), (std::vector<OscTarget>{a}));
    EXPECT_TRUE(subscribers.active(t + 18s).empty());
    // At 20 s the leases of a and b have run out and take up no place, so kMax new targets fit and
    // the next one is refused.
    for (std::uint16_t port = 1; port <= Subscribers::kMax; ++port) {
        EXPECT_TRUE(subscribers.renew({"127.0.0.1", port}, t + 20s));
    }
    EXPECT_FALSE(subscribers.renew(b, t + 20s));
}

} // namespace
} // namespace plenx::server
