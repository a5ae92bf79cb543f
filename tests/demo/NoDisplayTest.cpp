// Both programs started with no display and no Qt platform chosen: they run
// offscreen, say so once, and go on after their first report.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace plenx::test;

namespace {

struct Program {
    const char* name;
    // A report that only a running program writes: the player's missing
    // configuration, the console's missing process list after its five seconds.
    const char* report;
};

void PrintTo(const Program& program, std::ostream* out) {
    *out << program.name;
}

class NoDisplay : public testing::TestWithParam<Program> {};

TEST_P(NoDisplay, RunsOffscreenAndSaysSoOnce) {
    const TempDir folder;
    ChildOptions options;
    options.workDir = folder.path();
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.setEnv = {{"PLENX_DRIVE_C", folder.path()}, {"HOME", folder.path()}};
    options.errorFile = folder.file("stderr");
    options.stopGrace = std::chrono::seconds(10);
    ChildProcess program({std::string(PLENX_BIN_DIR "/") + GetParam().name}, options);

    // Until the report shows, or the program has ended without it.
    bool reported = false;
    for (int tenth = 0; tenth < 600 && !reported; ++tenth) {
        ASSERT_FALSE(program.wait(std::chrono::milliseconds(0))) << program.output();
        reported = program.waitFor(GetParam().report, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(reported) << program.output();
    EXPECT_FALSE(program.wait(std::chrono::milliseconds(0))) << "ended after its report";
    EXPECT_EQ(program.count("running offscreen"), 1U) << program.output();
}

INSTANTIATE_TEST_SUITE_P(Programs, NoDisplay,
                         testing::Values(Program{"Client",
                                                 "Sound Plenx: '' is not a valid integer value.\n"},
                                         Program{"Server", "Sound Plenx: File not found.\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

// `--help` alone prints the usage and ends at once with 0, without starting;
// any other argument is ignored and the program starts as usual.
TEST(ProgramHelp, HelpAlonePrintsTheUsageAndExitsWithoutStarting) {
    for (const char* name : {"Client", "Server"}) {
        SCOPED_TRACE(name);
        const TempDir folder;
        ChildOptions options;
        options.workDir = folder.path();
        options.setEnv = {{"PLENX_DRIVE_C", folder.path()}, {"QT_QPA_PLATFORM", "offscreen"}};
        options.outputFile = folder.file("output");
        ChildProcess help({std::string(PLENX_BIN_DIR "/") + name, "--help"}, options);
        EXPECT_EQ(help.wait(std::chrono::seconds(10)), 0);
        EXPECT_EQ(help.output().rfind(std::string("Usage: ") + name + "\n", 0), 0U)
            << help.output();
        EXPECT_EQ(help.output().find("Sound Plenx:"), std::string::npos) << help.output();

        options.outputFile = folder.file("other");
        options.stopGrace = std::chrono::seconds(10);
        ChildProcess other({std::string(PLENX_BIN_DIR "/") + name, "--version"}, options);
        EXPECT_FALSE(other.wait(std::chrono::seconds(1))) << "ended: " << other.output();
    }
}
