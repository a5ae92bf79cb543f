// The converter at an output rate the wav: output does not run at: what a
// 44.1 kHz sound device gets from a 48 kHz file.
#include "drelvix/play/Mixer.h"
#include "drelvix/play/PlayBuffer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"
#include "tests/support/ToneSpectrum.h"

#include <gtest/gtest.h>
#include <thread>

namespace drelvix {
namespace {

using namespace plenx::test;

constexpr double kOutputRate = 44100.0;
// 10 ms at the output rate; 44100 is a multiple of it, so 100 blocks fill the output buffer
// exactly.
constexpr std::size_t kBlock = 441;

class ConversionTest : public ::testing::TestWithParam<std::pair<double, double>> {};

TEST_P(ConversionTest, A48kHzFileOnA44kHzOutputKeepsItsTonesClean) {
    const auto [leftHz, rightHz] = GetParam();
    constexpr double kAmplitude = 0.5;
    TempDir dir;
    const std::string path = dir.file("tone.wav");
    writeFloatStereoTestWav(path, 1.0, 48000, leftHz, rightHz, kAmplitude);
    PlayBuffer buffer(path, 6);
    buffer.prepare();
    while (!buffer.initialized()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Mixer mixer;
    mixer.attach(1, buffer.voice());
    buffer.play();
    std::vector<float> out(2 * static_cast<std::size_t>(kOutputRate));
    // `done` counts frames, while `out` holds two samples for each of them.
    for (std::size_t done = 0; done < out.size() / 2; done += kBlock) {
        mixer.render(&out[2 * done], kBlock, kOutputRate);
    }
    mixer.detach(1);

    // Past the sudden start of the tone.
    const std::size_t first = static_cast<std::size_t>(kOutputRate) / 10;
    // The channels are interleaved: a start at 2 * first + channel and a step of 2 pick out one.
    // The 32768 frames from frame 4410 end at 37178, inside the 44100 rendered.
    for (const int channel : {0, 1}) {
        const double hz = channel == 0 ? leftHz : rightHz;
        const ToneMeasure m =
            measureTone(&out[2 * first + channel], 32768, 2, kOutputRate, hz, kAmplitude);
        EXPECT_NEAR(m.levelDb, 0.0, 0.1) << hz << " Hz";
        EXPECT_LT(m.strayDb, -90.0) << hz << " Hz";
    }
}

// 19000 and 20000 Hz lie close below 22050 Hz, half the output rate, where a converter has little
// room left for its filter. The two channels carry different tones, so swapped channels would
// show.
INSTANTIATE_TEST_SUITE_P(Tones, ConversionTest,
                         ::testing::Values(std::pair{1000.0, 19000.0},
                                           std::pair{20000.0, 10000.0}));

} // namespace
} // namespace drelvix
