// The default output: the sound device through PortAudio, or the null output
// when there is none. ALSA reads a configuration of the test's own, which sets
// its default device for each case and loads none of the machine's plugins.
#include "engine/Drelvix.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("DRELVIX_OUTPUT", "default", 1);
        ::setenv("ALSA_CONFIG_PATH", dir.file("alsa.conf").c_str(), 1);
        writeTestWav(sound, 1.0, 48000);
    }
    void TearDown() override {
        DestroyBuf(1);
        DestroyPrimary();
    }

    void setAlsaDefault(const std::string& device) const {
        std::ofstream(dir.file("alsa.conf")) << "pcm.!default {\n" << device << "\n}\n";
    }

    // Plays the sound and returns what the engine said on standard error;
    // `ms` gets the time until play ended.
    std::string play(long long& ms) const {
        ::testing::internal::CaptureStderr();
        InitPrimary(1);
        CreateBuf(1, 1, sound.c_str(), 6);
        PrepareBuf(1);
        while (IsBufInitialized(1) == 0) {
            std::this_thread::sleep_for(1ms);
        }
        const auto start = std::chrono::steady_clock::now();
        PlayBuf(1, 0);
        while (PosCurrentPlay(1) != -1 && std::chrono::steady_clock::now() - start < 10s) {
            std::this_thread::sleep_for(1ms);
        }
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
        return ::testing::internal::GetCapturedStderr();
    }

    TempDir dir;
    std::string sound = dir.file("tone.wav");
};

TEST_F(OutputTest, TheSoundDeviceIsDrivenThroughPortAudio) {
    // ALSA's null device takes sound as fast as it comes, unpaced.
    setAlsaDefault("type null");
    long long ms = 0;
    EXPECT_EQ(play(ms), "") << "no fallback and no noise from the sound libraries";
    EXPECT_LT(ms, 5000);
}

TEST_F(OutputTest, WithNoUsableDeviceTheFallbackIsOneQuietLine) {
    setAlsaDefault("type hw\ncard 99");
    long long ms = 0;
    const std::string said = play(ms);
    EXPECT_EQ(said.rfind("drelvix: no usable sound device (", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_GE(ms, 990) << "the null output keeps real time, less one block of 128 frames";
    EXPECT_LT(ms, 5000);
}

// The console opens the output only for its stopwatches: the device that the
// players on the same machine need is never touched.
TEST_F(OutputTest, StopwatchesAloneNeverOpenTheOutput) {
    setAlsaDefault("type hw\ncard 99");
    ::testing::internal::CaptureStderr();
    InitPrimary(1);
    SetCron(0);
    GetCron(0);
    DestroyPrimary();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the device was not even probed";

    ::setenv("DRELVIX_OUTPUT", ("wav:" + dir.file("out.wav")).c_str(), 1);
    InitPrimary(1);
    SetCron(0);
    GetCron(0);
    DestroyPrimary();
    EXPECT_FALSE(std::ifstream(dir.file("out.wav")).is_open());
}

TEST_F(OutputTest, TheProcessEndsCleanlyWhileTheDeviceIsOpen) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    setAlsaDefault("type null");
    EXPECT_EXIT(
        {
            InitPrimary(1);
            CreateBuf(1, 1, sound.c_str(), 6);
            PrepareBuf(1);
            PlayBuf(1, 0);
            std::this_thread::sleep_for(20ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace plenx::test
