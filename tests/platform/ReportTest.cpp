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
