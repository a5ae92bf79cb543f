/*
 * Checks how missed graph cycles are detected and how the cycle length is then adapted. The first
 * part simulates a graph's clock and compares each cycle the stream ran with the one it ran
 * before. The second feeds a policy a list of checks and compares the text of its steps. Times are
 * computed, not waited for, so twenty minutes pass at once.
 */
#include "drelvix/output/PipeWireCycle.h"

#include <gtest/gtest.h>

#include <vector>

namespace drelvix {
namespace {

constexpr double kStreamRate = 48000.0;

// The graph's cycles at `graphRate`, each as long as the stream's cycle of
// the same index (in the stream's 48 kHz frames) lasts at the graph's rate,
// as PipeWire scales node.latency to it; the graph ran cycle `skipped`
// without the stream. The cycles counted as missed.
int missedIn(std::uint32_t graphRate, const std::vector<std::uint64_t>& cycles,
             std::optional<std::size_t> skipped) {
    StreamCycle clock{0, 1000000000, 1, graphRate, 0};
    std::optional<StreamCycle> last;
    int missed = 0;
    for (std::size_t i = 0; i < cycles.size(); ++i) {
        // Integer division rounds down: 512 frames at 44100 Hz are 470.4 ticks, taken as 470.
        // Turned back below, they give 511.56 + 0.5, cut to 512 frames; but 1024 frames become 940
        // ticks and then 1023 frames. Healthy cycles must pass in spite of such rounding.
        const std::uint64_t ticks = cycles[i] * graphRate / static_cast<std::uint64_t>(kStreamRate);
        // An empty `skipped` is unequal to any index, so no cycle is left out then.
        if (i != skipped) {
            // The stream is asked for this cycle's length at its own rate.
            clock.frames = static_cast<std::uint64_t>(
                static_cast<double>(ticks) * kStreamRate / graphRate + 0.5);
            // The first cycle has no earlier one to be compared with.
            if (last && missedBetween(*last, clock, kStreamRate)) {
                ++missed;
            }
            last = clock;
        }
        // Advances for the skipped cycle too. `last` stays at the cycle before it, and the gap
        // this leaves is what must be noticed at the next one.
        clock.ticks += ticks;
        clock.nowNs += static_cast<std::int64_t>(ticks * 1000000000 / graphRate);
    }
    return missed;
}

struct CycleCase {
    const char* name;
    std::vector<std::uint64_t> cycles; // in 48 kHz frames

    friend void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.name; }
};

class MissedCycleTest : public ::testing::TestWithParam<std::tuple<std::uint32_t, CycleCase>> {};

TEST_P(MissedCycleTest, OnlyACycleRunWithoutTheStreamIsMissed) {
    const auto& [rate, c] = GetParam();
    EXPECT_EQ(missedIn(rate, c.cycles, std::nullopt), 0) << "healthy";
    // Index 4 of 8. In "Longer" the cycle lost has 1024 frames and the next 2048, in "Shorter" the
    // next has 512, so a gap must be told from a mere change of length.
    EXPECT_EQ(missedIn(rate, c.cycles, c.cycles.size() / 2), 1) << "one cycle missed";
}

INSTANTIATE_TEST_SUITE_P(
    GraphRates, MissedCycleTest,
    ::testing::Combine(
        ::testing::Values(44100u, 48000u, 96000u, 192000u),
        ::testing::Values(CycleCase{"Steady", {512, 512, 512, 512, 512, 512, 512, 512}},
                          CycleCase{"Longer", {512, 512, 512, 1024, 1024, 2048, 2048, 2048}},
                          CycleCase{"Shorter", {2048, 2048, 2048, 1024, 1024, 512, 512, 512}})),
    [](const auto& info) {
        // The rate makes the name unique among the combinations, as in "Steady44100".
        return std::get<1>(info.param).name + std::to_string(std::get<0>(info.param));
    });

using Clock = CyclePolicy::Clock;
using std::chrono::minutes;
using std::chrono::seconds;

struct Check {
    Clock::duration after; // the start
    int missed;            // so far
    bool silent = true;    // the output
};

// What a policy says over `checks`; "-" where it keeps its cycle.
std::vector<std::string> stepsOf(CyclePolicy& policy, Clock::time_point start,
                                 const std::vector<Check>& checks) {
    std::vector<std::string> said;
    for (const auto& [after, missed, silent] : checks) {
        const auto step = policy.check(static_cast<std::uint64_t>(missed), silent, start + after);
        said.push_back(step ? stepSaid(*step, kStreamRate) : "-");
    }
    return said;
}

TEST(CyclePolicyTest, GrowsAfterMissedCyclesAndReturnsInSilenceAfterAQuietTime) {
    const Clock::time_point start;
    CyclePolicy policy = CyclePolicy::adaptive(512, start);
    // Two more misses at 3 s still bring one doubling, and the miss at 4 s leaves the cycle at
    // 2048. It does restart the quiet time: 3 minutes later the cycle may shrink, but not while
    // the output sounds, hence the same moment twice. The next return needs another 3 minutes, and
    // at 512, the starting length, there is none.
    const auto said = stepsOf(policy, start,
                              {{seconds(1), 0},
                               {seconds(2), 1},
                               {seconds(3), 3},
                               {seconds(4), 4},
                               {seconds(4) + minutes(3) - seconds(1), 4},
                               {seconds(4) + minutes(3), 4, false},
                               {seconds(4) + minutes(3), 4},
                               {seconds(5) + minutes(3), 4},
                               {seconds(4) + minutes(6), 4},
                               {minutes(20), 4},
                               {minutes(21), 5}});
    const std::vector<std::string> expected = {
        "-",
        "the PipeWire cycle grows to 1024 frames (21.3 ms): a cycle was missed",
        "the PipeWire cycle grows to 2048 frames (42.7 ms): a cycle was missed",
        "-",
        "-",
        "-",
        "the PipeWire cycle returns to 1024 frames (21.3 ms): no cycle missed for 3 minutes",
        "-",
        "the PipeWire cycle returns to 512 frames (10.7 ms): no cycle missed for 3 minutes",
        "-",
        "the PipeWire cycle grows to 1024 frames (21.3 ms): a cycle was missed"};
    EXPECT_EQ(said, expected);
}

TEST(CyclePolicyTest, ACycleTheUserSetNeverChanges) {
    const Clock::time_point start;
    CyclePolicy policy = CyclePolicy::fixed(480);
    // Neither new misses nor more than 3 quiet minutes may bring a step.
    const auto said = stepsOf(
        policy, start, {{seconds(1), 1}, {seconds(2), 5}, {minutes(10), 5}, {minutes(11), 9}});
    EXPECT_EQ(said, std::vector<std::string>(4, "-"));
    EXPECT_EQ(policy.frames(), 480u);
}

TEST(CyclePolicyTest, ForcedCyclesFollowOneAnotherRoundAndRound) {
    const Clock::time_point start;
    auto policy = CyclePolicy::forced("2048 2048 1024", start);
    ASSERT_TRUE(policy.has_value());
    EXPECT_EQ(policy->frames(), 2048u);
    // Each check moves one entry on: from the first 2048 to the second, which is no step, then to
    // 1024, then round to the first 2048 and on to the second again. No cycle is missed here, so
    // misses play no part.
    const auto said = stepsOf(*policy, start,
                              {{seconds(1), 0}, {seconds(2), 0}, {seconds(3), 0}, {seconds(5), 0}});
    EXPECT_EQ(said,
              (std::vector<std::string>{
                  "-", "the PipeWire cycle returns to 1024 frames (21.3 ms): as the test asks",
                  "the PipeWire cycle grows to 2048 frames (42.7 ms): as the test asks", "-"}));
    EXPECT_FALSE(CyclePolicy::forced("", start).has_value());
}

} // namespace
} // namespace drelvix
