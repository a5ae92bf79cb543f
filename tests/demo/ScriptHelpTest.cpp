// Every script of scripts/ answers --help with its usage and does nothing else.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace plenx::test;
using testing::HasSubstr;

namespace {

// The executable files of scripts/ and its subfolders.
std::vector<fs::path> scripts() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(PLENX_SOURCE_DIR "/scripts")) {
        if (entry.is_regular_file() &&
            (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST(Scripts, EveryScriptAnswersHelpWithItsUsage) {
    const auto all = scripts();
    ASSERT_GE(all.size(), 6U); // the five of scripts/ and soundplenx-setup
    for (const fs::path& script : all) {
        const TempDir work;
        ChildOptions options;
        options.workDir = work.path();
        options.setEnv = {{"PLENX_DRIVE_C", work.path()}, {"HOME", work.path()}};
        options.outputFile = work.file("output");
        ChildProcess child({script.string(), "--help"}, options);
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), 0) << script;
        const std::string usage = child.output();
        EXPECT_THAT(usage, HasSubstr("Usage: ")) << script;
        EXPECT_THAT(usage, HasSubstr(script.filename().string())) << script;
        // Nothing was prepared, started or written.
        EXPECT_EQ(std::distance(fs::directory_iterator(work.path()), fs::directory_iterator()), 1)
            << script;
    }
}

} // namespace
