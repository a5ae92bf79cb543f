// The demo run without a display: the console and two players start, both
// players connect, one after the other, with the user's sound output, and
// ending the console ends them.
#include "ProcessTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;
using namespace plenx::test;
using testing::HasSubstr;
using testing::Not;

namespace {
const fs::path kBin = PLENX_BIN_DIR;
constexpr int kConsolePort = 1032;

} // namespace

TEST(DemoRun, TwoPlayersConnectHeadlessAndEndWithTheConsole) {
    const TempDir driveDir;
    const fs::path drive = driveDir.path();
    const fs::path log = drive / "run-demo.log";
    ChildOptions headless;
    headless.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const std::string output = "wav:" + (drive / "heard.wav").string();
    headless.setEnv = {{"DRELVIX_OUTPUT", output}};
    headless.outputFile = log.string();
    headless.stopGrace = std::chrono::seconds(15);
    ChildProcess runner(
        {PLENX_SOURCE_DIR "/scripts/run-demo", kBin.parent_path().string(), drive.string()},
        headless);

    pid_t console = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const auto found = processesRunning(kBin / "Server", drive);
            console = found.empty() ? 0 : found.front();
            return console != 0;
        },
        60))
        << readFile(log);
    std::vector<pid_t> players;
    ASSERT_TRUE(eventually(
        [&] {
            players = processesRunning(kBin / "Client", drive / "PlenxDemo");
            return players.size() == 2;
        },
        30))
        << readFile(log);
    EXPECT_TRUE(eventually([&] { return establishedConnections(console, kConsolePort) == 2; }, 30))
        << readFile(log);
    EXPECT_TRUE(fs::exists(drive / "tone.wav"));
    const std::string nul(1, '\0');
    for (const pid_t player : players) {
        const std::string environment =
            nul + readFile("/proc/" + std::to_string(player) + "/environ");
        EXPECT_THAT(environment, HasSubstr(nul + "DRELVIX_OUTPUT=" + output + nul));
    }
    // Each player starts once the one before it has connected: player n holds slot n.
    EXPECT_TRUE(eventually(
        [&] {
            const std::string said = readFile(log);
            return said.find("player 2 connected (pid ") != std::string::npos &&
                   said.find("player 1 connected (pid ") < said.find("player 2 connected (pid ");
        },
        30))
        << readFile(log);

    ::kill(console, SIGTERM);
    EXPECT_TRUE(eventually(
        [&] { return processesRunning(kBin / "Client", drive / "PlenxDemo").empty(); }, 10));
    EXPECT_EQ(runner.wait(std::chrono::seconds(30)), 0) << readFile(log);
    EXPECT_THAT(readFile(log), HasSubstr("running offscreen with " + output + " sound output"));
    EXPECT_THAT(readFile(log), Not(HasSubstr("leftover")));
}
