// scripts/install-deps against a stand-in apt: what it asks for by default and
// with --test and --bench, and that apt's own progress reaches the terminal.
// The Makefile's targets ask for the packages they need, no more.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace plenx::test;
using testing::HasSubstr;
using testing::Not;

namespace {

struct AptRun {
    int status;
    std::string output;
    std::string aptCalls;
    std::string systemctlCalls;
};

// Runs `argv` with dpkg-query saying that nothing is installed (but the
// `installed` packages), apt-get and sudo recording their arguments and
// printing a progress line, and systemctl recording its own and saying every
// unit is enabled; desktop sessions are looked for in a folder of its own,
// which holds one when `desktop`.
AptRun withStandInApt(const std::vector<std::string>& argv, bool desktop = false,
                      const std::string& installed = "") {
    const TempDir bin;
    const auto script = [&](const char* name, const std::string& body) {
        std::ofstream(bin.file(name)) << "#!/bin/sh\n" << body;
        fs::permissions(bin.file(name), fs::perms::owner_all);
    };
    script("dpkg-query", "for p in " + installed +
                             "; do for a in \"$@\"; do [ \"$a\" = \"$p\" ] && "
                             "echo 'install ok installed' && exit 0; done; done\nexit 1\n");
    fs::create_directory(bin.file("sessions"));
    if (desktop) {
        std::ofstream(bin.file("sessions/gnome.desktop")) << "[Desktop Entry]\n";
    }
    script("apt-get", "echo \"$*\" >> \"$APT_CALLS\"\necho 'Unpacking stand-in ...'\n");
    script("sudo", "exec \"$@\"\n");
    script("systemctl", "echo \"$*\" >> \"$SYSTEMCTL_CALLS\"\n");
    ChildOptions options;
    options.workDir = PLENX_SOURCE_DIR;
    options.setEnv = {{"PATH", bin.path() + ":/usr/bin:/bin"},
                      {"APT_CALLS", bin.file("calls")},
                      {"SYSTEMCTL_CALLS", bin.file("systemctl-calls")},
                      {"INSTALL_DEPS_SESSION_DIRS", bin.file("sessions")}};
    options.outputFile = bin.file("output");
    ChildProcess child(argv, options);
    const auto status = child.wait(std::chrono::seconds(30));
    return {status.value_or(-1), child.output(), readFile(bin.file("calls")),
            readFile(bin.file("systemctl-calls"))};
}

const std::string kInstallDeps = PLENX_SOURCE_DIR "/scripts/install-deps";

TEST(InstallDeps, AsksForTheBuildAndRunPackagesAndTheExtrasOnlyWhenAsked) {
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> wanted;
        std::vector<std::string> unwanted;
    };
    const std::vector<Case> cases = {
        {{},
         {" qt6-base-dev ", " libpulse-dev "},
         {"libgtest-dev", "clang", "valgrind", "lintian", "mpv"}},
        {{"--test"},
         {" qt6-base-dev ", " libgtest-dev ", " clang ", " valgrind ", " lintian "},
         {"mpv"}},
        {{"--bench"}, {" qt6-base-dev ", " mpv ", " sox"}, {"libgtest-dev"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {kInstallDeps};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const AptRun run = withStandInApt(argv);
        SCOPED_TRACE(run.output);
        EXPECT_EQ(run.status, 0);
        // apt is asked without being silenced, and its progress is shown.
        EXPECT_THAT(run.aptCalls, HasSubstr("update\n"));
        EXPECT_THAT(run.aptCalls, HasSubstr("install -y --no-install-recommends "));
        EXPECT_THAT(run.aptCalls, Not(HasSubstr(" -q")));
        EXPECT_THAT(run.output, HasSubstr("Unpacking stand-in ..."));
        const std::string installed = run.aptCalls + " ";
        for (const auto& name : c.wanted) {
            EXPECT_THAT(installed, HasSubstr(name));
        }
        for (const auto& name : c.unwanted) {
            EXPECT_THAT(installed, Not(HasSubstr(name)));
        }
    }
    EXPECT_EQ(withStandInApt({kInstallDeps, "--tset"}).status, 2);
}

// With no sound server there, the tests' own are both installed (never
// pipewire-alsa, which pulseaudio conflicts with), and neither is left to
// start with a login.
TEST(InstallDeps, BothTestServersWhereThereIsNoneAndNeitherStartsWithALogin) {
    const AptRun run = withStandInApt({kInstallDeps, "--test"});
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    std::string installed = run.aptCalls;
    std::replace(installed.begin(), installed.end(), '\n', ' ');
    for (const char* name : {" pulseaudio ", " pipewire ", " pipewire-pulse ", " wireplumber "}) {
        EXPECT_THAT(installed, HasSubstr(name));
    }
    EXPECT_THAT(installed, Not(HasSubstr("pipewire-alsa")));
    for (const char* unit :
         {"pulseaudio.service", "pulseaudio.socket", "pipewire.service", "pipewire.socket",
          "pipewire-pulse.service", "pipewire-pulse.socket", "wireplumber.service"}) {
        EXPECT_THAT(run.systemctlCalls, HasSubstr(std::string("--global disable ") + unit + "\n"));
    }
    EXPECT_THAT(withStandInApt({kInstallDeps}).systemctlCalls, Not(HasSubstr("disable")));
}

// A desktop keeps the sound server its users have: PipeWire's gets no
// PulseAudio beside it, and no user service is touched.
TEST(InstallDeps, ADesktopKeepsItsOwnSoundServer) {
    const AptRun run =
        withStandInApt({kInstallDeps, "--test"}, true, "pipewire pipewire-pulse wireplumber");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.output, HasSubstr("this desktop's sound server is pipewire-pulse"));
    std::string installed = run.aptCalls;
    std::replace(installed.begin(), installed.end(), '\n', ' ');
    EXPECT_THAT(installed + " ", Not(HasSubstr(" pulseaudio ")));
    EXPECT_THAT(installed, HasSubstr(" pulseaudio-utils "));
    EXPECT_EQ(run.systemctlCalls, "");
}

// What each make target would run: the demo and the package install and build
// the programs alone; the tests install their extras.
TEST(InstallDeps, MakeTargetsAskForWhatTheyNeed) {
    const auto dryRun = [](const char* target) {
        return withStandInApt({"make", "-n", "-C", PLENX_SOURCE_DIR, target}).output;
    };
    for (const char* target : {"run", "package"}) {
        SCOPED_TRACE(target);
        const std::string plan = dryRun(target);
        EXPECT_THAT(plan, HasSubstr("scripts/install-deps\n"));
        EXPECT_THAT(plan, HasSubstr("-DPLENX_BUILD_TESTS=OFF"));
        EXPECT_THAT(plan, Not(HasSubstr("--test")));
    }
    const std::string plan = dryRun("test-normal");
    EXPECT_THAT(plan, HasSubstr("scripts/install-deps --test\n"));
    EXPECT_THAT(plan, HasSubstr("-DPLENX_BUILD_TESTS=ON"));
}

} // namespace
