/*
 * Feeds single reply texts, without their angle brackets, to a ReplyInterpreter and checks what
 * they leave in the client table and which calls reach a recording engine. Failures come out of
 * ProcessWord as exceptions, which the fixture turns into plain strings so that tables can list
 * them. The tests fix which replies change an entry, which only get checked, and in what order the
 * numbers are converted.
 */
#include "server/ReplyInterpreter.h"

#include "tests/support/RecordingEngine.h"

#include <gtest/gtest.h>

namespace plenx::server {
namespace {

class ReplyInterpreterTest : public testing::Test {
protected:
    // Gives the exception's text, or an empty string when ProcessWord returns normally, so
    // comparing with "" asserts success.
    std::string failureOf(const std::string& text) {
        try {
            interpreter.ProcessWord(text);
        } catch (const std::exception& e) {
            return e.what();
        }
        return {};
    }

    ClientTable table;
    test::RecordingEngine engine;
    // Must stay below table and engine: members are constructed in the order of declaration, and
    // the interpreter is built from both.
    ReplyInterpreter interpreter{table, engine};
};

TEST_F(ReplyInterpreterTest, PlayStartsTheStopwatchOnceUntilEndOrStop) {
    interpreter.ProcessWord("PLAY 2");
    interpreter.ProcessWord("PLAY 2");
    EXPECT_TRUE(table.at(2).Playing);
    // The second PLAY finds the slot already playing and leaves the stopwatch alone, hence one
    // call for two replies.
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"SetCron 2"}));

    interpreter.ProcessWord("END 2");
    EXPECT_FALSE(table.at(2).Playing);
    interpreter.ProcessWord("PLAY 2");
    interpreter.ProcessWord("STOP 2");
    EXPECT_FALSE(table.at(2).Playing);
    // One call from the first PLAY and one from the PLAY after END, which had cleared Playing.
    EXPECT_EQ(engine.callsOf("SetCron").size(), 2u);
}

TEST_F(ReplyInterpreterTest, RepliesChangeOnlyTheEntryTheyName) {
    interpreter.ProcessWord("SIZE 3 2500");
    interpreter.ProcessWord("PLAY 3");
    for (int n = 0; n < 8; ++n) {
        // All eight entries are checked, so a reply that also touched a neighbour would be
        // noticed.
        EXPECT_EQ(table.at(n).Playing, n == 3) << n;
        EXPECT_EQ(table.at(n).SoundSize, n == 3 ? 2500 : 0) << n;
    }
    interpreter.ProcessWord("SIZE 3 -7");
    // The size is stored as sent, with no lower bound.
    EXPECT_EQ(table.at(3).SoundSize, -7);
}

TEST_F(ReplyInterpreterTest, PrepareOkAndDestroyOkOnlyPassTheChecks) {
    EXPECT_EQ(failureOf("PREPARE_OK  0"), ""); // two blanks, as echoed by the player
    EXPECT_EQ(failureOf("PREPARE_OK 7"), "");
    // No failure here, although 9 is past the last slot, 7. PREPARE_OK does check its number: 7
    // passes, and 8 fails in the next test.
    EXPECT_EQ(failureOf("DESTROY_OK 9"), "");
    EXPECT_EQ(failureOf(""), "");
    // Keywords are case sensitive, and a word that matches none of them is ignored without a
    // failure.
    EXPECT_EQ(failureOf("play 1"), "");
    EXPECT_TRUE(engine.calls.empty());
    for (int n = 0; n < 8; ++n) {
        EXPECT_FALSE(table.at(n).Playing);
        EXPECT_EQ(table.at(n).SoundSize, 0);
    }
}

TEST_F(ReplyInterpreterTest, BadNumbersAndSlotsFailWithoutChangingTheEntry) {
    // A number is taken as all the text up to the end, so a trailing blank or letter makes it
    // invalid. "$8" is read as a hexadecimal 8, which is why it fails the range check and not the
    // conversion.
    const struct {
        const char* frame;
        const char* failure;
    } cases[] = {
        {"PREPARE_OK 8", "Range check error"},
        {"PREPARE_OK x", "'x' is not a valid integer value"},
        {"PLAY 8", "Range check error"},
        {"PLAY -1", "Range check error"},
        {"PLAY", "'' is not a valid integer value"},
        {"PLAY 1 ", "'1 ' is not a valid integer value"},
        {"END $8", "Range check error"},
        {"STOP 1x", "'1x' is not a valid integer value"},
        {"SIZE 9 100", "Range check error"},
        {"SIZE 1", "'' is not a valid integer value"},
        // The size is converted before the number and the range test.
        {"SIZE 9 big", "'big' is not a valid integer value"},
        {"SIZE x y", "'y' is not a valid integer value"},
        {"SIZE 1 2 3", "'2 3' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.frame), c.failure) << c.frame;
    }
    // The failing PLAY replies were stopped before the stopwatch was set.
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(table.at(1).SoundSize, 0);
}

TEST_F(ReplyInterpreterTest, ClearResetsEveryEntry) {
    interpreter.ProcessWord("PLAY 0");
    interpreter.ProcessWord("SIZE 7 10");
    table.clear();
    EXPECT_FALSE(table.at(0).Playing);
    EXPECT_EQ(table.at(7).SoundSize, 0);
}

} // namespace
} // namespace plenx::server
