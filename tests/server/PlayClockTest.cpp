/*
 * Checks how one timer tick turns a slot's table entry and the engine's stopwatch into clock text,
 * milliseconds and a gauge percentage. Each test sets the table and the engine's time, calls
 * Timer1Timer() with a slot and reads what the fake display was given. The percentage is also
 * tested alone at the edges of 32-bit arithmetic.
 */
#include "server/PlayClock.h"

#include "tests/support/RecordingEngine.h"

#include <gtest/gtest.h>

#include <climits>

namespace plenx::server {
namespace {

// The start values differ from what a tick at zero would show, so a display that should stay
// untouched can be told from one that was reset.
struct FakeDisplay : ClockDisplay {
    std::string clock = "00:00:00.00";
    std::string millis = "Label4";
    int percent = 34;
    void showClock(const std::string& text) override { clock = text; }
    void showMillis(const std::string& text) override { millis = text; }
    void showProgress(int p) override { percent = p; }
};

class PlayClockTest : public testing::Test {
protected:
    ClientTable table;
    test::RecordingEngine engine;
    FakeDisplay display;
    PlayClock clock{table, engine, display};
};

TEST_F(PlayClockTest, NoSlotLeavesTheDisplayAsItIs) {
    table.at(0).Playing = true;
    clock.Timer1Timer(-1);
    EXPECT_EQ(display.clock, "00:00:00.00");
    EXPECT_EQ(display.millis, "Label4");
    EXPECT_EQ(display.percent, 34);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(PlayClockTest, PlayingSlotShowsItsStopwatch) {
    // The entry holds the playing flag and the length in milliseconds: 1500 of 3000 gives 50
    // percent.
    table.at(3) = {true, 3000};
    engine.cron = 1500;
    clock.Timer1Timer(3);
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"GetCron 3"}));
    EXPECT_EQ(display.clock, "00:00:01.50");
    EXPECT_EQ(display.millis, "1500");
    EXPECT_EQ(display.percent, 50);
}

TEST_F(PlayClockTest, SlotNotPlayingShowsZero) {
    display.clock = "00:00:07.00";
    display.millis = "7000";
    display.percent = 80;
    clock.Timer1Timer(5);
    EXPECT_EQ(display.clock, "00:00:00.00");
    EXPECT_EQ(display.millis, "0");
    EXPECT_EQ(display.percent, 0);
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(PlayClockTest, UnknownSizeKeepsTheGaugeWhileTheClockRuns) {
    // A length of 0 gives no share to compute, so the gauge keeps its old value.
    table.at(1) = {true, 0};
    display.percent = 77; // left from another slot
    engine.cron = 60000;
    clock.Timer1Timer(1);
    EXPECT_EQ(display.clock, "00:01:00.00");
    EXPECT_EQ(display.percent, 77);
}

// The share is cut, not rounded: 2999 of 3000 is 99.97 and gives 99. Results below 0 or above 100
// are held at those limits, and 21474837 * 100 needs more than 32 bits.
TEST(PlayClockProgress, IsATruncatedShareLimitedToTheGauge) {
    const struct {
        std::int32_t t;
        std::int32_t size;
        int percent;
    } cases[] = {
        {1500, 3000, 50},
        {2999, 3000, 99},
        {3100, 3000, 100},
        {0, 3000, 0},
        {1500, -3000, 0},
        {-100, 3000, 0},
        {INT_MAX, 3000, 100},
        // Past 21,474,836 ms the product leaves 32 bits; the share stays right.
        {21474837, 42949674, 50},
        {INT_MAX, INT_MAX, 100},
        {INT_MIN, INT_MIN, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlayClock::progress(c.t, c.size), c.percent) << c.t << " of " << c.size;
    }
}

} // namespace
} // namespace plenx::server
