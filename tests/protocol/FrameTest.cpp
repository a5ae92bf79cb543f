/*
 * Pins the text rules of the frame helpers: angle brackets around a payload, command words matched
 * exactly or as a prefix, and parameters cut out by position or at the first blank. Each case
 * stands alone and shares no state.
 */
#include "protocol/Frame.h"

#include <gtest/gtest.h>

namespace plenx {
namespace {

TEST(Frame, BuildsBracketedText) {
    EXPECT_EQ(makeFrame("PLAY"), "<PLAY>");
    EXPECT_EQ(makeFrame(""), "<>");
    EXPECT_EQ(makeFrame("CREATE /a b/c.wav"), "<CREATE /a b/c.wav>");
}

TEST(Frame, MatchesWholeAndLeadingKeywordsCaseSensitively) {
    EXPECT_TRUE(matchWhole("PLAY", "PLAY"));
    EXPECT_FALSE(matchWhole("PLAY ", "PLAY"));
    EXPECT_FALSE(matchWhole("play", "PLAY"));
    EXPECT_TRUE(matchLeading("PLAY 3", "PLAY"));
    EXPECT_TRUE(matchLeading("SIZE", "SIZE"));
    EXPECT_FALSE(matchLeading("SIZ", "SIZE"));
    EXPECT_FALSE(matchLeading("Size 3", "SIZE"));
}

// Positions count from 1: in "SIZE 3" the blank is 5 and "3" is 6, while in "PREPARE 7" position 8
// is the blank itself. A start past the end gives empty text.
TEST(Frame, ParameterTextStartsAtAFixedPosition) {
    EXPECT_EQ(paramFrom("PREPARE 7", 8), " 7"); // the blank is kept
    EXPECT_EQ(paramFrom("SIZE 3", 6), "3");
    EXPECT_EQ(paramFrom("SIZE", 6), "");
    EXPECT_EQ(paramFrom("SIZE ", 6), "");
    EXPECT_EQ(paramFrom("FADEOUT", 9), "");
    EXPECT_EQ(paramFrom("", 1), "");
}

TEST(Frame, SplitsAtTheFirstBlank) {
    auto s = splitAtFirstBlank("4 /music/a b.wav");
    EXPECT_EQ(s.first, "4");
    EXPECT_EQ(s.rest, "/music/a b.wav");
    s = splitAtFirstBlank("1 ");
    EXPECT_EQ(s.first, "1");
    EXPECT_EQ(s.rest, "");
    s = splitAtFirstBlank("1500");
    EXPECT_EQ(s.first, ""); // no blank: the first part is empty
    EXPECT_EQ(s.rest, "1500");
}

} // namespace
} // namespace plenx
