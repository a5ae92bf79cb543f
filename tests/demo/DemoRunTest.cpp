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
#include <fstream>
#include <map>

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

// A drive folder holding an operator's own files under the demo's names: the
// demo changes nothing, says which files are in the way, and does not start.
TEST(DemoRun, NeverReplacesWhatItDidNotMake) {
    const TempDir driveDir;
    const fs::path drive = driveDir.path();
    fs::create_directory(drive / "PlenxDemo");
    const std::map<fs::path, std::string> theirs = {
        {drive / "PlenxDemo/tonbreq.ini", "console-host\r\n1032\r\n9\r\n"},
        {drive / "PlenxDemo/nice.bat", "#!/bin/sh\nrenice -n -5 -p \"$1\"\n"},
        {drive / "long.wav", "the operator's own recording"},
    };
    for (const auto& [path, bytes] : theirs) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    const TempDir logDir;
    ChildOptions options;
    options.outputFile = logDir.file("run-demo.log");
    ChildProcess runner(
        {PLENX_SOURCE_DIR "/scripts/run-demo", kBin.parent_path().string(), drive.string()},
        options);
    EXPECT_EQ(runner.wait(std::chrono::seconds(30)), 1) << runner.output();
    for (const auto& [path, bytes] : theirs) {
        EXPECT_EQ(readFile(path), bytes) << path;
        EXPECT_THAT(runner.output(), HasSubstr("\n  " + path.string() + "\n")) << runner.output();
    }
    EXPECT_THAT(runner.output(), HasSubstr("nothing was changed"));
    EXPECT_FALSE(fs::exists(drive / "PlenxDemo/process.bat"));
    EXPECT_TRUE(processesRunning(kBin / "Server", drive).empty());
}

// What the demo made, it keeps up to date on the next run, a copy included.
TEST(DemoRun, UpdatesWhatItMadeBefore) {
    const TempDir driveDir;
    const fs::path drive = driveDir.path();
    const std::vector<std::string> prepare = {PLENX_SOURCE_DIR "/scripts/prepare-demo-drive",
                                              kBin.parent_path().string(), drive.string()};
    ASSERT_EQ(ChildProcess(prepare, {}).wait(std::chrono::seconds(30)), 0);
    const fs::path script = drive / "PlenxDemo/process.bat";
    const std::string current = readFile(script);
    // As an older version would have left it: a copy made and recorded then.
    std::ofstream(script, std::ios::binary | std::ios::trunc) << "#!/bin/sh\n";
    ChildProcess recorded({"sh", "-c", "sha256sum \"$0\" >> \"$1\"", script.string(),
                           (drive / ".plenx-demo-made").string()},
                          {});
    ASSERT_EQ(recorded.wait(std::chrono::seconds(10)), 0);
    fs::remove(drive / "tone.wav");
    ASSERT_EQ(ChildProcess(prepare, {}).wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(readFile(script), current);
    EXPECT_EQ(fs::read_symlink(drive / "tone.wav"), kBin.parent_path() / "demo-sounds/tone.wav");
}

// A first run given another spelling of the drive's folder (through a link,
// or relative), then a newer demo: the copies that run made are still its own.
TEST(DemoRun, KnowsItsCopiesHoweverTheDriveIsSpelt) {
    for (const bool throughLink : {true, false}) {
        SCOPED_TRACE(throughLink ? "through a link" : "relative");
        // The script with sources of its own, so that they can change.
        const TempDir source;
        const fs::path root = source.path();
        for (const char* file : {"scripts/prepare-demo-drive", "scripts/packaging/tonbreq.ini",
                                 "demo/process.bat", "demo/nice.bat"}) {
            fs::create_directories((root / file).parent_path());
            fs::copy_file(fs::path(PLENX_SOURCE_DIR) / file, root / file);
        }
        const TempDir driveDir;
        const TempDir work;
        ChildOptions options;
        std::string spelling = ".";
        if (throughLink) {
            spelling = work.file("drive");
            fs::create_symlink(driveDir.path(), spelling);
        } else {
            options.workDir = driveDir.path();
        }
        const std::string prepare = (root / "scripts/prepare-demo-drive").string();
        const std::string build = kBin.parent_path().string();
        ASSERT_EQ(ChildProcess({prepare, build, spelling}, options).wait(std::chrono::seconds(30)),
                  0);
        std::ofstream(root / "demo/process.bat", std::ios::app) << "# a newer demo\n";
        ChildOptions logged;
        logged.outputFile = work.file("log");
        ChildProcess again({prepare, build, driveDir.path()}, logged);
        EXPECT_EQ(again.wait(std::chrono::seconds(30)), 0) << again.output();
        EXPECT_EQ(readFile(driveDir.file("PlenxDemo/process.bat")),
                  readFile(root / "demo/process.bat"));
    }
}
