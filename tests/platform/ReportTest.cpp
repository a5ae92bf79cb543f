#include "platform/Report.h"
#include "platform/Failure.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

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

// The copies on standard output and standard error go to a pipe that the
// test's child process has made unwritable; each child must end by itself.
enum class Pipe { ReaderGone, Full };

void writeCopiesInto(Pipe pipe) {
    std::array<int, 2> ends{};
    ASSERT_EQ(::pipe(ends.data()), 0);
    if (pipe == Pipe::ReaderGone) {
        ::close(ends[0]);
    } else {
        ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
        const std::string block(4096, 'x');
        while (::write(ends[1], block.data(), block.size()) > 0) {
        }
        ::fcntl(ends[1], F_SETFL, 0); // blocking again, as a program inherits it
    }
    ::alarm(20); // a stall fails the child instead of hanging it
    std::fflush(nullptr);
    ::dup2(ends[1], STDOUT_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    logLine("a log line");
    logLine(std::string(100000, 'y'));
    showErrorBox("a report");
    std::_Exit(0); // the test framework's own buffered output is not ours to write
}

TEST(Report, ACopyThatCannotBeWrittenIsDroppedWithoutEndingOrStalling) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(writeCopiesInto(Pipe::ReaderGone), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(writeCopiesInto(Pipe::Full), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace plenx
