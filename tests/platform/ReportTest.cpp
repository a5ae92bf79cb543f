#include "platform/Report.h"
#include "platform/Failure.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace plenx {
namespace {

TEST(Report, AppendsAFullStopAfterCharactersSortingAfterIt) {
    EXPECT_EQ(reportText("'x' is not a valid integer value"), "'x' is not a valid integer value.");
    EXPECT_EQ(reportText("List index out of bounds (3)"), "List index out of bounds (3)");
    EXPECT_EQ(reportText("Range check error"), "Range check error.");
    EXPECT_EQ(reportText("Done."), "Done.");
    EXPECT_EQ(reportText("a-"), "a-"); // '-' sorts before '.'
    EXPECT_EQ(reportText("v/"), "v/.");
    EXPECT_EQ(reportText(""), "");
}

TEST(Report, EscapesControlBytesForTerminals) {
    EXPECT_EQ(escapeForTerminal("plain text"), "plain text");
    EXPECT_EQ(escapeForTerminal("a\tb\nc\rd"), "a\\tb\\nc\\rd");
    EXPECT_EQ(escapeForTerminal(std::string("\x1b[2J\x7f\x00", 6)), "\\x1B[2J\\x7F\\x00");
    EXPECT_EQ(escapeForTerminal("caf\xc3\xa9"), "caf\xc3\xa9"); // 8-bit bytes pass
}

TEST(Report, GuardShowsTheFailureOnStandardErrorWithoutAScreen) {
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    ASSERT_TRUE(isHeadless());
    testing::internal::CaptureStderr();
    bool after = false;
    runGuarded([] { throw Failure::invalidInteger("\x1b"); });
    runGuarded([&] { after = true; });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Sound Plenx: '\\x1B' is not a valid integer value.\n");
    EXPECT_TRUE(after);
}

} // namespace
} // namespace plenx
