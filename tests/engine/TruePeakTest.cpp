// The true-peak meter against analytic peaks and the direct sum of its
// interpolation, and the same reading however its frames come.
#include "drelvix/source/TruePeak.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

namespace drelvix {
namespace {

double dB(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

double measure(const std::vector<float>& samples, int channels) {
    TruePeakMeter meter(channels);
    meter.add(samples.data(), samples.size() / static_cast<std::size_t>(channels));
    return meter.peak();
}

// Uniform noise in [-amplitude, amplitude], the same for every run.
std::vector<float> noise(std::size_t count, float amplitude, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<float> samples(count);
    for (float& s : samples) {
        s = amplitude * static_cast<float>(2.0 * random() / std::mt19937::max() - 1.0);
    }
    return samples;
}

// Sines whose crests fall between samples, on the last of `channels`
// channels: 4x upsampling lands on the crest, so the meter reads the
// amplitude. The meter is primed with their start, as if they had always
// played: a sine out of silence overshoots.
struct SineCase {
    const char* name;
    double cyclesPerSample;
    double phase; // radians at frame 0
    int channels;
};

class TruePeakSineTest : public ::testing::TestWithParam<SineCase> {};

TEST_P(TruePeakSineTest, ReadsTheCrestBetweenSamples) {
    const SineCase c = GetParam();
    constexpr double kAmplitude = 0.5;
    constexpr std::size_t kFrames = 4800;
    std::vector<float> samples(kFrames * static_cast<std::size_t>(c.channels));
    double samplePeak = 0.0;
    for (std::size_t i = 0; i < kFrames; ++i) {
        const double s =
            kAmplitude *
            std::sin(2.0 * std::numbers::pi * c.cyclesPerSample * static_cast<double>(i) + c.phase);
        samples[(i + 1) * static_cast<std::size_t>(c.channels) - 1] = static_cast<float>(s);
        samplePeak = std::max(samplePeak, std::abs(s));
    }
    EXPECT_LT(dB(samplePeak), dB(kAmplitude) - 0.5);
    TruePeakMeter meter(c.channels);
    constexpr std::size_t kLead = 64;
    meter.prime(samples.data(), kLead);
    meter.add(samples.data() + kLead * static_cast<std::size_t>(c.channels), kFrames - kLead);
    EXPECT_NEAR(dB(meter.peak()), dB(kAmplitude), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Sines, TruePeakSineTest,
                         ::testing::Values(SineCase{"QuarterRateAt45Degrees", 0.25,
                                                    std::numbers::pi / 4, 1},
                                           SineCase{"ThirdRateOnTheRight", 1.0 / 3, 0.0, 2},
                                           SineCase{"NearNyquist", 0.375, std::numbers::pi / 8, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Brute force, in double: the 4 points per sample straight from a sinc cut
// off at Nyquist through a Kaiser window (beta 9) over 32 samples. That is
// how swresample upsamples by default, and so what ffmpeg's true peak reads.
double referencePeak(const std::vector<float>& samples) {
    constexpr int kOver = 4;
    constexpr int kHalf = 16;
    std::vector<double> taps(kOver * 2 * kHalf);
    for (int q = 0; q < kOver; ++q) {
        for (int d = -kHalf + 1; d <= kHalf; ++d) {
            const double t = d - static_cast<double>(q) / kOver;
            const double w = t / kHalf;
            taps[static_cast<std::size_t>(q * 2 * kHalf + d + kHalf - 1)] =
                (t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t)) *
                std::cyl_bessel_i(0.0, 9.0 * std::sqrt(std::max(0.0, 1.0 - w * w))) /
                std::cyl_bessel_i(0.0, 9.0);
        }
    }
    double peak = 0.0;
    const auto count = static_cast<int>(samples.size());
    for (int n = 0; n < count; ++n) {
        for (int q = 0; q < kOver; ++q) {
            double sum = 0.0;
            for (int d = std::max(-kHalf + 1, n - count + 1); d <= std::min(kHalf, n); ++d) {
                sum += samples[static_cast<std::size_t>(n - d)] *
                       taps[static_cast<std::size_t>(q * 2 * kHalf + d + kHalf - 1)];
            }
            peak = std::max(peak, std::abs(sum));
        }
    }
    return peak;
}

// Full-band noise is where a duller interpolator reads low: libebur128's by
// about 1 dB. Silence around it keeps the ends out of the comparison.
TEST(TruePeakTest, FullBandNoiseReadsAsTheDirectSum) {
    std::vector<float> samples(200, 0.0f);
    const std::vector<float> burst = noise(4800, 0.25f, 1);
    samples.insert(samples.begin() + 100, burst.begin(), burst.end());
    const double reference = referencePeak(samples);
    EXPECT_GT(dB(reference), dB(0.25) + 1.0);
    EXPECT_NEAR(dB(measure(samples, 1)), dB(reference), 0.005);
}

// Between samples a lone click reads lower than itself: it reads as its
// sample, even as the very last frame, whose neighbours are never interpolated.
TEST(TruePeakTest, ClickReadsAsItsSample) {
    std::vector<float> samples(100, 0.0f);
    samples.back() = -0.8f;
    EXPECT_EQ(measure(samples, 1), 0.8f);
    samples[50] = 0.9f;
    EXPECT_EQ(measure(samples, 1), 0.9f);
}

// Stereo noise with a loud burst at frame 3000; the peak lies between samples.
TEST(TruePeakTest, SameReadingHoweverTheFramesCome) {
    constexpr std::size_t kFrames = 6000;
    constexpr std::size_t kBurst = 3000;
    std::vector<float> samples = noise(2 * kFrames, 0.1f, 4);
    const std::vector<float> loud = noise(2 * 16, 0.9f, 5);
    std::copy(loud.begin(), loud.end(), samples.begin() + 2 * (kBurst - 8));
    const double whole = measure(samples, 2);
    ASSERT_GT(whole, 0.9);
    ASSERT_GT(whole, *std::max_element(samples.begin(), samples.end()));
    ASSERT_GT(whole, -*std::min_element(samples.begin(), samples.end()));

    for (std::size_t piece : {1u, 7u, 4096u}) {
        TruePeakMeter meter(2);
        for (std::size_t at = 0; at < kFrames; at += piece) {
            meter.add(samples.data() + 2 * at, std::min(piece, kFrames - at));
        }
        EXPECT_EQ(meter.peak(), whole) << piece;
    }

    // Two stretches measured apart, the second primed with the first's frames.
    for (std::size_t split : {kBurst - 4, kBurst, kBurst + 12}) {
        TruePeakMeter before(2);
        before.add(samples.data(), split);
        TruePeakMeter after(2);
        after.prime(samples.data(), split);
        after.add(samples.data() + 2 * split, kFrames - split);
        EXPECT_EQ(std::max(before.peak(), after.peak()), whole) << split;
    }
}

} // namespace
} // namespace drelvix
