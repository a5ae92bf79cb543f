// soundplenx-setup from an installed tree: it prepares the console's folder
// with what is missing, never replaces what the user has, and runs a program there.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using namespace plenx::test;
using testing::HasSubstr;

namespace {
const fs::path kBuild = fs::path(PLENX_BIN_DIR).parent_path();
const char* const kSamples[] = {"tonbreq.ini", "process.bat", "nice.bat"};

// Each entry of a folder: a link's target, or a file's bytes and time of change.
std::map<fs::path, std::pair<std::string, fs::file_time_type>> snapshot(const fs::path& folder) {
    // Keyed by path, so comparing two snapshots also shows an entry that was added or removed.
    std::map<fs::path, std::pair<std::string, fs::file_time_type>> entries;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // A link is recorded by its target and a zero time, because reading its bytes or time
        // would follow it and fail on a dangling one. A link made anew with the same target
        // therefore compares equal.
        entries[entry.path()] =
            entry.is_symlink() ? std::pair{fs::read_symlink(entry).string(), fs::file_time_type{}}
                               : std::pair{readFile(entry.path()), entry.last_write_time()};
    }
    return entries;
}

struct SetupRun {
    int status;
    std::string errors;
};

// The installed tree is shared by the tests of the suite, so a test must leave it unchanged. The
// three folders below are ordinary members, made anew for each test, and that is where the script
// is let loose.
class Setup : public testing::Test {
protected:
    // One installed tree for the whole suite.
    static void SetUpTestSuite() {
        prefix_ = std::make_unique<TempDir>();
        ChildOptions options;
        options.outputFile = prefix_->file("install.log");
        ChildProcess install({"cmake", "--install", kBuild.string(), "--prefix", prefix_->path()},
                             options);
        // The install log is shown on failure, since the tests need the script, the samples and
        // the player from this tree.
        ASSERT_EQ(install.wait(std::chrono::minutes(2)), 0) << install.output();
    }
    static void TearDownTestSuite() { prefix_.reset(); }

    static fs::path prefix() { return prefix_->path(); }
    static fs::path sample(const char* name) {
        return prefix() / "share/soundplenx/PlenxDemo" / name;
    }

    // The installed script with `args`, PLENX_DRIVE_C set to `drive` (unset when empty).
    SetupRun setup(const std::vector<std::string>& args, const std::string& drive) const {
        ChildOptions options;
        // HOME points to a temporary folder in every run, so the script's fallback to the home
        // folder cannot reach that of the person running the tests.
        options.setEnv = {{"HOME", home.path()}};
        if (drive.empty()) {
            // Removed explicitly, since a value inherited from the environment of the test run
            // would hide the fallback to HOME.
            options.unsetEnv = {"PLENX_DRIVE_C"};
        } else {
            options.setEnv.emplace_back("PLENX_DRIVE_C", drive);
        }
        options.errorFile = work.file("stderr");
        std::vector<std::string> argv = {(prefix() / "bin/soundplenx-setup").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv, options);
        // No status within 30 seconds becomes -1, which no exit status of a process equals, so the
        // comparisons in the tests fail instead of mistaking it for a result.
        const auto status = child.wait(std::chrono::seconds(30));
        return {status.value_or(-1), child.output()};
    }

    TempDir home;
    TempDir drive;
    TempDir work;

private:
    static inline std::unique_ptr<TempDir> prefix_;
};

TEST_F(Setup, AFreshFolderGetsTheSamplesAndTheLinkToThePlayer) {
    // Drive C: is PLENX_DRIVE_C, or the home folder when it is unset.
    for (const std::string& driveC : {drive.path(), std::string()}) {
        const fs::path folder = fs::path(driveC.empty() ? home.path() : driveC) / "PlenxDemo";
        const SetupRun run = setup({}, driveC);
        ASSERT_EQ(run.status, 0) << run.errors;
        for (const char* name : kSamples) {
            EXPECT_EQ(readFile(folder / name), readFile(sample(name))) << name;
            // Without this, two empty reads would pass the comparison above.
            EXPECT_FALSE(readFile(folder / name).empty()) << name;
        }
        EXPECT_NE(fs::status(folder / "nice.bat").permissions() & fs::perms::owner_exec,
                  fs::perms::none);
        ASSERT_TRUE(fs::is_symlink(folder / "Client.exe"));
        // Both sides are resolved, so the test accepts a relative link as well as an absolute one.
        EXPECT_EQ(fs::canonical(folder / "Client.exe"), fs::canonical(prefix() / "bin/Client"));
        EXPECT_THAT(run.errors, HasSubstr("added to " + folder.string()));
    }
}

TEST_F(Setup, WhatTheUserHasIsKept) {
    const fs::path folder = drive.file("PlenxDemo");
    fs::create_directory(folder);
    std::ofstream(folder / "tonbreq.ini", std::ios::binary) << "console.example\r\n1032\r\n8\r\n";
    fs::create_symlink("/usr/local/bin/MyClient", folder / "Client.exe"); // dangling: still theirs
    ASSERT_EQ(setup({}, drive.path()).status, 0);
    EXPECT_EQ(readFile(folder / "tonbreq.ini"), "console.example\r\n1032\r\n8\r\n");
    // Reads the link itself; resolving it would throw, as its target need not exist.
    EXPECT_EQ(fs::read_symlink(folder / "Client.exe"), "/usr/local/bin/MyClient");
    // Keeping the user's two entries must not stop the script from adding the samples that are
    // still missing.
    EXPECT_EQ(readFile(folder / "nice.bat"), readFile(sample("nice.bat")));
}

TEST_F(Setup, ASecondRunChangesNothingAndSaysNothing) {
    const fs::path folder = drive.file("PlenxDemo");
    ASSERT_EQ(setup({}, drive.path()).status, 0);
    // Edited between the runs, so that a second run that copied the sample again would be noticed.
    // The snapshot has to come after this edit.
    std::ofstream(folder / "tonbreq.ini", std::ios::binary) << "edited\r\n";
    const auto before = snapshot(folder);
    const SetupRun again = setup({}, drive.path());
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.errors, "");
    // The times of change are compared too, so even rewriting a file with the same bytes fails.
    EXPECT_EQ(snapshot(folder), before);
    EXPECT_EQ(readFile(folder / "tonbreq.ini"), "edited\r\n");
}

TEST_F(Setup, RunsTheProgramInTheFolderWithItsStatus) {
    const fs::path folder = fs::path(work.path()) / "players" / "studio";
    // The program writes to a relative name, so both the place of the file and the path in it show
    // where it ran. Neither "players" nor "studio" exists yet: the script has to create both
    // levels. Status 7 is one that the script's own usage errors, which end with 2, cannot be
    // confused with.
    const SetupRun run =
        setup({"--folder", folder.string(), "/bin/sh", "-c", "pwd > here; exit 7"}, drive.path());
    EXPECT_EQ(run.status, 7) << run.errors;
    EXPECT_EQ(readFile(folder / "here"), folder.string() + "\n");
    EXPECT_TRUE(fs::exists(folder / "tonbreq.ini"));
    // The folder named by --folder replaces the default one, which must not be prepared as well.
    EXPECT_FALSE(fs::exists(drive.file("PlenxDemo")));
}

TEST_F(Setup, AMetricsAddressIsKeptInTheFolderAndGivenToEveryRun) {
    const std::string folder = work.file("studio");
    // The variable is expanded by the shell that the script starts, so "seen" holds what the
    // program was given and not what the test's environment holds.
    const std::vector<std::string> show = {"/bin/sh", "-c", "echo \"$PLENX_METRICS\" > seen"};
    const auto run = [&](std::vector<std::string> options) {
        // Options must stand before the program, so a call with --metrics :9471 becomes --folder,
        // the folder, --metrics, :9471, /bin/sh, -c and the command.
        options.insert(options.begin(), {"--folder", folder});
        options.insert(options.end(), show.begin(), show.end());
        return setup(options, drive.path());
    };
    ASSERT_EQ(run({"--metrics", ":9471"}).status, 0);
    EXPECT_EQ(readFile(fs::path(folder) / "seen"), ":9471\n");
    // No address is passed this time; the value can come only from what the first run kept in the
    // folder.
    ASSERT_EQ(run({}).status, 0);
    EXPECT_EQ(readFile(fs::path(folder) / "seen"), ":9471\n");
    const SetupRun wrong = run({"--metrics", "9471"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_THAT(wrong.errors, HasSubstr("--metrics wants HOST:PORT or :PORT, not '9471'"));
    ASSERT_EQ(run({"--metrics", ""}).status, 0);
    EXPECT_EQ(readFile(fs::path(folder) / "seen"), "\n");
    EXPECT_FALSE(fs::exists(fs::path(folder) / "metrics.address"));
}

TEST_F(Setup, AnUnknownOptionIsAUsageErrorBeforeAnythingIsPrepared) {
    const SetupRun run = setup({"-x", "Client"}, drive.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.errors, HasSubstr("unknown option '-x'"));
    // The arguments are judged before the folder is touched, so a mistyped call leaves no
    // half-prepared folder behind.
    EXPECT_FALSE(fs::exists(drive.file("PlenxDemo")));
}

TEST_F(Setup, ConsoleWritesTheConfigurationWithCrLfKeepingTheBufferSize) {
    const fs::path folder = drive.file("PlenxDemo");
    ASSERT_EQ(setup({"--console", "studio-console:1040"}, drive.path()).status, 0);
    EXPECT_EQ(readFile(folder / "tonbreq.ini"), "studio-console\r\n1040\r\n6\r\n");
    // The size 9 differs from the 6 of the fresh file, so the next check can tell a kept value
    // from a default written again.
    std::ofstream(folder / "tonbreq.ini", std::ios::binary | std::ios::trunc)
        << "old-host\r\n1032\r\n9\r\n";
    // With no port given, the port in the file stays as well: only the first line changes, and
    // 1032 and 9 remain.
    ASSERT_EQ(setup({"--console", "10.0.0.7"}, drive.path()).status, 0);
    EXPECT_EQ(readFile(folder / "tonbreq.ini"), "10.0.0.7\r\n1032\r\n9\r\n");
    // 99999 is above 65535, the highest port; the refusal must come before the file is written.
    EXPECT_EQ(setup({"--console", "host:99999"}, drive.path()).status, 2);
    EXPECT_EQ(readFile(folder / "tonbreq.ini"), "10.0.0.7\r\n1032\r\n9\r\n");
}

// A tonbreq.ini kept elsewhere and linked into the folder stays linked.
TEST_F(Setup, ConsoleWritesThroughALinkedConfiguration) {
    const fs::path folder = drive.file("PlenxDemo");
    fs::create_directories(folder);
    const std::string kept = work.file("tonbreq.ini");
    std::ofstream(kept, std::ios::binary) << "old-host\r\n1032\r\n9\r\n";
    fs::create_symlink(kept, folder / "tonbreq.ini");
    ASSERT_EQ(setup({"--console", "studio-console"}, drive.path()).status, 0);
    // Replacing the file by a new one of the same name would turn the link into a plain file and
    // leave the kept configuration with its old host.
    EXPECT_TRUE(fs::is_symlink(folder / "tonbreq.ini"));
    EXPECT_EQ(readFile(kept), "studio-console\r\n1032\r\n9\r\n");
}

// Before the player starts, a configuration it could not use ends the run
// with status 2 and says what is wrong; the player is never started.
TEST_F(Setup, AConfigurationThePlayerCannotUseStopsItsStart) {
    const fs::path folder = drive.file("PlenxDemo");
    const std::string ini = (folder / "tonbreq.ini").string();
    // Each case pairs the file's bytes with the message expected for them. Most differ from a
    // usable file in one detail: "1032 " has a blank after the port, and the file with two lines
    // lacks its third.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"host\n1032\n6\n", ini + ": its lines end with LF alone"},
        {"host\r\n1032 \r\n6\r\n", ini + " line 2 (the console's port) ends with a blank"},
        {"host\r\nport\r\n6\r\n", ini + " line 2 (the console's port) is not a number: port"},
        {"\r\n1032\r\n6\r\n", ini + " line 1 (the console's host) is empty"},
        {"host\r\n1032\r\n", ini + " line 3 (the play-buffer size) is empty"},
        {"host\r\n0\r\n6\r\n", ini + " line 2 (the console's port) is not a port: 0"},
    };
    fs::create_directories(folder);
    const fs::path player = work.file("Client");
    // Stands for the player and leaves a file in its working folder, so that a start can be seen
    // afterwards.
    std::ofstream(player) << "#!/bin/sh\ntouch started\n";
    fs::permissions(player, fs::perms::owner_all);
    for (const auto& [bytes, fault] : cases) {
        SCOPED_TRACE(bytes);
        std::ofstream(folder / "tonbreq.ini", std::ios::binary | std::ios::trunc) << bytes;
        const SetupRun run = setup({player.string()}, drive.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_THAT(run.errors, HasSubstr("soundplenx-setup: " + fault));
        EXPECT_FALSE(fs::exists(folder / "started"));
    }
    // The valid case has to come last, because its "started" file stays in the folder and would
    // fail the checks in the loop. In Pascal's notation $408 is hexadecimal, 4 * 256 + 8 = 1032,
    // and such a port must be accepted.
    std::ofstream(folder / "tonbreq.ini", std::ios::binary | std::ios::trunc)
        << "host\r\n$408\r\n6\r\n";
    EXPECT_EQ(setup({player.string()}, drive.path()).status, 0);
    EXPECT_TRUE(fs::exists(folder / "started"));
}

TEST_F(Setup, NamesBeginningWithADashAndAStaleLinkAreHandled) {
    const fs::path folder = fs::path(work.path()) / "-folder";
    fs::create_directories(folder);
    fs::create_symlink("/nonexistent/Client", folder / "Client.exe");
    // The script prints its first argument with printf, since some shells' echo would take "-n" as
    // an option and print nothing.
    std::ofstream(folder / "-program") << "#!/bin/sh\nprintf '%s\\n' \"$1\" > ran\n";
    fs::permissions(folder / "-program", fs::perms::owner_all);
    // After "--" nothing is read as an option of the setup: "-program" is the program, found in
    // the folder, and "-n" is its argument.
    const SetupRun run = setup({"--folder", folder.string(), "--", "-program", "-n"}, drive.path());
    // The stale link is reported but does not stop the run, as the program started here is another
    // one.
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(readFile(folder / "ran"), "-n\n");
    EXPECT_THAT(run.errors,
                HasSubstr(folder.string() +
                          "/Client.exe links to /nonexistent/Client, which does not exist"));
}

} // namespace
