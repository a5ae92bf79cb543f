/*
 * Checks the clock text and its two-digit padding against tables that include the rollovers and
 * the ends of the 32-bit range.
 */
#include "server/ClockText.h"

#include <gtest/gtest.h>

#include <climits>

namespace plenx::server {
namespace {

// Hundredths are cut, not rounded, and anything below 50 ms shows as zero. Hours keep their last
// two digits: 2147483647 ms is 596 hours and a bit, shown as 96.
TEST(ClockText, DecodeTimeGivesTheClockText) {
    const struct {
        std::int32_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00.00"},          {49, "00:00:00.00"},        {50, "00:00:00.05"},
        {999, "00:00:00.99"},        {1000, "00:00:01.00"},      {1049, "00:00:01.04"},
        {59999, "00:00:59.99"},      {60000, "00:01:00.00"},     {3599999, "00:59:59.99"},
        {3600000, "01:00:00.00"},    {359999999, "99:59:59.99"}, {360000000, "00:00:00.00"},
        {2147483647, "96:31:23.64"}, {-5000, "00:00:00.00"},     {INT_MIN, "00:00:00.00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Decode_Time(c.ms), c.text) << c.ms;
    }
}

// Longer numbers keep their last two digits, and negative ones give "00".
TEST(ClockText, ZeroCompGivesTwoCharacters) {
    const struct {
        std::int32_t n;
        const char* text;
    } cases[] = {{0, "00"}, {7, "07"}, {42, "42"}, {123, "23"}, {-3, "00"}, {INT_MAX, "47"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Zero_comp(c.n), c.text) << c.n;
    }
}

} // namespace
} // namespace plenx::server
