// The call trace named by DRELVIX_TRACE, line by line.
#include "engine/Drelvix.h"
#include "tests/engine/ProcessTrace.h"
#include "tests/engine/WavRender.h"

#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

// Runs during static initialization, so the environment is registered before the tests start;
// GoogleTest owns and deletes it. The line given here must still head the trace after the calls.
const auto* const environment = ::testing::AddGlobalTestEnvironment(
    new ProcessTrace("an earlier line\n", {{"DRELVIX_OUTPUT", "null"}}));

std::vector<std::string> traceLines() {
    std::ifstream in(ProcessTrace::path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Lines written from here on.
class TraceTest : public ::testing::Test {
protected:
    // Skips what the trace held when the fixture was built, so the tests may run in either order
    // on the one file.
    std::vector<std::string> newLines() const {
        const auto all = traceLines();
        return {all.begin() + static_cast<std::ptrdiff_t>(before_), all.end()};
    }

    TempDir dir;

private:
    std::size_t before_ = traceLines().size();
};

TEST_F(TraceTest, EachCallIsOneLineWithItsArgumentsAndUsedResults) {
    const std::string sound = dir.file("jingle one.wav");
    writeTestWav(sound, 0.25, 44100);

    InitPrimary(94371842);
    SetHigh(94371842);
    CreateBuf(94371842, 1, sound.c_str(), 6);
    SizeFileBuffer(1);
    PrepareBuf(1);
    // Gives loading time to finish so that the next call reports 1. Polling IsBufInitialized
    // instead would add a trace line for each try.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    IsBufInitialized(1);
    VolumeBuf(1, -2500);
    BalancoBuf(1, 10000);
    FrequencBuf(1, 22050);
    PlayBuf(1, 0);
    StopBuf(1);
    PosCurrentPlay(1);
    DestroyBuf(1);
    DestroyPrimary();
    SetCron(3);
    GetCron(9);

    // Tabs separate the fields, so the space in the file name needs no escape. A result follows an
    // equals sign: the 0.25 s sound gives 250.
    const std::vector<std::string> expected = {
        "InitPrimary\t94371842",
        "SetHigh\t94371842",
        "CreateBuf\t94371842\t1\t" + sound + "\t6",
        "SizeFileBuffer\t1\t=\t250",
        "PrepareBuf\t1",
        "IsBufInitialized\t1\t=\t1",
        "VolumeBuf\t1\t-2500",
        "BalancoBuf\t1\t10000",
        "FrequencBuf\t1\t22050",
        "PlayBuf\t1\t0",
        "StopBuf\t1",
        "PosCurrentPlay\t1\t=\t-1",
        "DestroyBuf\t1",
        "DestroyPrimary",
        "SetCron\t3",
        "GetCron\t9\t=\t0",
    };
    EXPECT_EQ(newLines(), expected);
    EXPECT_EQ(traceLines().front(), "an earlier line") << "the trace is appended to";
}

TEST_F(TraceTest, APathIsWrittenWithItsSpecialBytesEscaped) {
    // Backslash, tab, newline and carriage return must be escaped to keep one call on one line
    // with its fields apart; byte 0x01 goes through unchanged. No sound is written here, yet the
    // call is still traced.
    const std::string path = dir.file("a\\b\tc\nd\re \x01.wav");
    CreateBuf(-7, 2, path.c_str(), 65535);
    // A null path becomes an empty field, seen as two tabs in a row.
    CreateBuf(0, 3, nullptr, 0);
    DestroyBuf(2);

    const std::string escaped = dir.file("a\\\\b\\tc\\nd\\re \x01.wav");
    const std::vector<std::string> expected = {
        "CreateBuf\t-7\t2\t" + escaped + "\t65535",
        "CreateBuf\t0\t3\t\t0",
        "DestroyBuf\t2",
    };
    EXPECT_EQ(newLines(), expected);
}

} // namespace
} // namespace plenx::test
