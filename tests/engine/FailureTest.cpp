// Files that cannot be played, calls out of order and values out of range:
// every call returns, and the engine says what went wrong once.
#include "engine/Drelvix.h"
#include "tests/engine/WavRender.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <thread>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;

// Copies at most `bytes` bytes: gcount() tells how many were really read, so a shorter source is
// copied whole, without the zeros left in the buffer.
void copyPrefix(const std::string& from, const std::string& to, std::size_t bytes) {
    std::ifstream in(from, std::ios::binary);
    std::string data(bytes, '\0');
    in.read(data.data(), static_cast<std::streamsize>(bytes));
    std::ofstream(to, std::ios::binary).write(data.data(), in.gcount());
}

// Waits until play of buffer 1 has ended; false after `limit`.
bool playsOutWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // A buffer that is stopped or missing also answers -1, so a test that must know that play
    // began checks the position before it calls this.
    while (PosCurrentPlay(1) != -1) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Polls up to 2000 times, 1 ms apart, and then returns either way; the checks that follow in the
// test have to show whether the load ended.
void waitUntilLoaded() {
    for (int i = 0; i < 2000 && IsBufInitialized(1) == 0; ++i) {
        std::this_thread::sleep_for(1ms);
    }
}

// Keeps only lines closed by a newline: "a\nb" gives just "a".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(text.substr(start, nl - start));
    }
    return out;
}

// Each test starts with an output open and a folder of its own. A test may destroy buffer 1 or the
// output itself, because the teardown calls may find nothing left to destroy.
class FailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("DRELVIX_OUTPUT", "null", 1);
        InitPrimary(1);
    }
    void TearDown() override {
        DestroyBuf(1);
        DestroyPrimary();
    }

    TempDir dir;
};

// The reason is looked for anywhere in the engine's line, so a few telling words of it are enough.
struct BadFile {
    const char* name;
    const char* reason;
};

class BadFileTest : public FailureTest, public ::testing::WithParamInterface<BadFile> {
protected:
    // Makes the file of each case; "missing.wav" stays missing.
    std::string make(const std::string& name) {
        const std::string path = dir.file(name);
        const std::string good = dir.file("good.wav");
        writeTestWav(good, 1.0);
        if (name == "header-cut.wav") {
            // 20 bytes end inside the header, which is 44 bytes long.
            copyPrefix(good, path, 20);
        } else if (name == "header-only.wav") {
            // The whole header and not one byte of data after it.
            copyPrefix(good, path, 44);
        } else if (name == "text.wav") {
            std::ofstream(path) << "this is a text, not a sound\n";
        } else if (name == "folder.wav") {
            ::mkdir(path.c_str(), 0755);
        } else if (name == "no-frames.flac") {
            const std::string flac = dir.file("good.flac");
            writeTestSound(flac, 1.0, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
            copyPrefix(flac, path, 200); // the header, and zeros where frames should be
            std::ofstream(path, std::ios::binary | std::ios::app) << std::string(1000, '\0');
        } else if (name == "fifo.wav") {
            ::mkfifo(path.c_str(), 0644);
        }
        return name.empty() ? name : path;
    }
};

// Takes a bad file through the calls of a normal play. All of them run while stderr is captured,
// so a second message from a later call would break the count of one line.
TEST_P(BadFileTest, FailsAtOnceWithOneLineNamingFileAndReason) {
    const BadFile bad = GetParam();
    const std::string path = make(bad.name);

    ::testing::internal::CaptureStderr();
    CreateBuf(1, 1, path.c_str(), 6);
    const int size = SizeFileBuffer(1);
    PrepareBuf(1);
    const int loaded = IsBufInitialized(1);
    VolumeBuf(1, 0);
    PlayBuf(1, 0);
    const int position = PosCurrentPlay(1);
    const auto said = lines(::testing::internal::GetCapturedStderr());

    EXPECT_EQ(size, -1);
    // Nonzero right after PrepareBuf: a file that cannot be played must not leave a caller polling
    // for the end of its load.
    EXPECT_NE(loaded, 0);
    EXPECT_EQ(position, -1);
    // An ASSERT, because said[0] is read next.
    ASSERT_EQ(said.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(said[0].rfind("drelvix: cannot play \"" + path + "\": ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(bad.reason), std::string::npos) << said[0];
}

// The pipe has no writer, and a plain open for reading would block on it, so that case also shows
// that the calls return.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(BadFile{"missing.wav", "No such file"}, BadFile{"header-cut.wav", "WAV"},
                      BadFile{"header-only.wav", "no sound"}, BadFile{"text.wav", "not recognised"},
                      BadFile{"folder.wav", "directory"}, BadFile{"fifo.wav", "not a regular file"},
                      BadFile{"", "No such file"}));

TEST_F(FailureTest, AWavCutInItsDataPlaysWhatIsThere) {
    const std::string good = dir.file("good.wav");
    const std::string cut = dir.file("cut.wav");
    writeTestWav(good, 1.0, 44100, 2);
    // The copied header still announces a full second, but only 44100 bytes follow it: 11025
    // frames of 4 bytes.
    copyPrefix(good, cut, 44 + 44100 * 4 / 4); // a quarter of a second of data

    CreateBuf(1, 1, cut.c_str(), 6);
    EXPECT_GT(SizeFileBuffer(1), 0);
    PrepareBuf(1);
    waitUntilLoaded();
    PlayBuf(1, 0);
    EXPECT_GE(PosCurrentPlay(1), 0);
    // 700 ms is enough for the 250 ms that are there, but not for the second that the header
    // announces.
    EXPECT_TRUE(playsOutWithin(700ms));
}

TEST_F(FailureTest, CallsWithoutABufferOrWithUnknownNumbersReturn) {
    // 1 is a valid number without a buffer; the others lie outside the range. The two ends of the
    // type would catch index arithmetic that overflows, such as INT_MIN - 1.
    for (const std::int32_t n : {1, 0, -1, 17, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(n);
        PrepareBuf(n);
        PlayBuf(n, 0);
        VolumeBuf(n, -100);
        BalancoBuf(n, 100);
        FrequencBuf(n, 22050);
        StopBuf(n);
        DestroyBuf(n);
        EXPECT_EQ(IsBufInitialized(n), 0);
        EXPECT_EQ(PosCurrentPlay(n), -1);
        EXPECT_EQ(SizeFileBuffer(n), -1);
    }
    const std::string sound = dir.file("tone.wav");
    writeTestWav(sound, 0.2);
    CreateBuf(1, 17, sound.c_str(), 6);
    EXPECT_EQ(SizeFileBuffer(17), -1) << "buffer numbers go from 1 to 16";
}

// -1 means that play has ended: a buffer that has not played yet is at its start.
TEST_F(FailureTest, ABufferThatHasNotPlayedIsNotAtItsEnd) {
    const std::string sound = dir.file("tone.wav");
    writeTestWav(sound, 0.3, 48000);
    CreateBuf(1, 1, sound.c_str(), 6);
    EXPECT_EQ(PosCurrentPlay(1), 0) << "created";
    PrepareBuf(1);
    waitUntilLoaded();
    EXPECT_EQ(PosCurrentPlay(1), 0) << "prepared";
    // The buffer is destroyed just after play was asked for, so a position left over from it would
    // show in the new buffer of the same number.
    PlayBuf(1, 0);
    DestroyBuf(1);
    CreateBuf(1, 1, sound.c_str(), 6);
    PrepareBuf(1);
    waitUntilLoaded();
    EXPECT_EQ(PosCurrentPlay(1), 0) << "a new buffer in place of one that played";
    // Stopping gives -1 even for a buffer that has not played, and the buffer can still be played
    // afterwards.
    StopBuf(1);
    EXPECT_EQ(PosCurrentPlay(1), -1) << "stopped";
    PlayBuf(1, 0);
    EXPECT_TRUE(playsOutWithin(2s));
}

TEST_F(FailureTest, StopwatchesOutsideTheRangeAreIgnored) {
    DestroyPrimary(); // stopwatches need no output
    // -1 and 8 are the nearest numbers outside the stopwatches 0 to 7.
    for (const std::int32_t s : {-1, 8, INT_MIN, INT_MAX}) {
        SetCron(s);
        EXPECT_EQ(GetCron(s), 0);
    }
    EXPECT_EQ(GetCron(5), 0) << "never started";
    SetCron(7);
    std::this_thread::sleep_for(30ms);
    EXPECT_GE(GetCron(7), 30);
    // A wide bound, so that a busy machine does not fail the test.
    EXPECT_LT(GetCron(7), 5000);
}

TEST_F(FailureTest, ThePrimaryCallsInAnyOrder) {
    const std::string sound = dir.file("tone.wav");
    writeTestWav(sound, 0.3, 48000);
    // The first call closes the output that SetUp opened, and the second finds none open.
    DestroyPrimary();
    DestroyPrimary();
    CreateBuf(1, 1, sound.c_str(), 6);
    PrepareBuf(1);
    waitUntilLoaded();
    PlayBuf(1, 0);
    EXPECT_EQ(PosCurrentPlay(1), -1) << "with no output, play ends at once";

    InitPrimary(1);
    InitPrimary(1);
    PlayBuf(1, 0);
    EXPECT_GE(PosCurrentPlay(1), 0);
    DestroyPrimary();
    EXPECT_EQ(PosCurrentPlay(1), -1) << "closing the output ends play";
    EXPECT_EQ(SizeFileBuffer(1), 300);
    EXPECT_NE(IsBufInitialized(1), 0) << "stays loaded through stops";

    // The buffer is not prepared again: a new output is enough to play what is still loaded.
    InitPrimary(1);
    PlayBuf(1, 0);
    EXPECT_TRUE(playsOutWithin(2s));
}

struct ValueCase {
    std::int32_t size;
    std::int32_t volume;
    std::int32_t balance;
    std::int32_t rate;
    int maxMs; // play of the 0.3 s sound ends within this
};

class ValueTest : public FailureTest, public ::testing::WithParamInterface<ValueCase> {};

// Only the time of play is checked, and the rate decides it; for volume and balance the test shows
// that extreme values neither hang nor stop play.
TEST_P(ValueTest, OutOfRangeValuesGoToTheNearestEnd) {
    const ValueCase c = GetParam();
    const std::string sound = dir.file("tone.wav");
    writeTestWav(sound, 0.3, 48000);
    CreateBuf(1, 1, sound.c_str(), c.size);
    PrepareBuf(1);
    VolumeBuf(1, c.volume);
    BalancoBuf(1, c.balance);
    FrequencBuf(1, c.rate);
    PlayBuf(1, 0);
    EXPECT_TRUE(playsOutWithin(std::chrono::milliseconds(c.maxMs)));
}

// At 48000 the sound lasts 300 ms, well within 1000. The limit of 250 ms is shorter than that, so
// it holds only if a rate above the range really speeds play up instead of being ignored.
INSTANTIATE_TEST_SUITE_P(Values, ValueTest,
                         ::testing::Values(ValueCase{0, INT_MIN, INT_MIN, 48000, 1000},
                                           ValueCase{65535, INT_MAX, INT_MAX, 48000, 1000},
                                           ValueCase{-1, 5000, -20000, 1000000, 250},
                                           ValueCase{6, -20000, 20000, INT_MAX, 250}));

TEST_F(FailureTest, ARateBelowTheRangePlaysSlowly) {
    const std::string sound = dir.file("tone.wav");
    writeTestWav(sound, 0.3, 48000);
    CreateBuf(1, 1, sound.c_str(), 6);
    PrepareBuf(1);
    for (const std::int32_t rate : {0, -44100, INT_MIN}) {
        FrequencBuf(1, rate);
        PlayBuf(1, 0);
        std::this_thread::sleep_for(100ms);
        EXPECT_GE(PosCurrentPlay(1), 0) << rate;
        // Positions are in milliseconds, and at its own rate the sound would be near 100 by now.
        // Under 10 shows that the rate went to the low end and did not stay at 48000.
        EXPECT_LT(PosCurrentPlay(1), 10) << rate;
        StopBuf(1);
    }
}

using ExitTest = FailureTest;

// The threadsafe style runs the binary anew for each child, since a plain fork would carry over
// only the calling thread and none of the others in the process.
TEST_F(ExitTest, TheProcessEndsCleanlyAtAnyMoment) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const std::string sound = dir.file("long.wav");
    // Twenty seconds, so that the first child can exit while the file is loading and the second in
    // the middle of play.
    writeTestWav(sound, 20.0, 44100);
    EXPECT_EXIT(
        {
            CreateBuf(1, 1, sound.c_str(), 10);
            PrepareBuf(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            CreateBuf(1, 1, sound.c_str(), 10);
            PrepareBuf(1);
            PlayBuf(1, 0);
            FrequencBuf(1, 50000);
            std::this_thread::sleep_for(50ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace plenx::test
