// Real play-outs through the wav: output, checked on the sound itself.
#include "engine/Drelvix.h"
#include "tests/engine/WavRender.h"
#include "tests/support/ToneSpectrum.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include <vector>

namespace plenx::test {
namespace {

constexpr int kRate = WavRender::kRate;
// How much earlier than the sound's length its end can be seen on the output's
// clock, which counts whole 10 ms steps.
constexpr double kEarlyMs = 10;
// The steepest slope of a 440 Hz sine of amplitude 0.5 at 48 kHz, per sample.
const float kSineStep = static_cast<float>(2 * 3.14159265 * 440 / kRate * 0.5);

// The one span of sound in `out` against the file, whose first frame is
// silent: the largest difference from the file scaled by the gains.
float deviation(const WavData& out, Span span, const WavData& file, float left, float right) {
    float largest = 0.0f;
    for (std::size_t i = 0; i < span.length() && i + 1 < file.frames(); ++i) {
        largest = std::max(largest, std::abs(out.at(span.first + i, 0) - left * file.at(i + 1, 0)));
        largest =
            std::max(largest, std::abs(out.at(span.first + i, 1) - right * file.at(i + 1, 1)));
    }
    return largest;
}

class RenderTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string sound = dir.file("tone.wav");
    WavRender render{dir.file("out.wav")};
};

TEST_F(RenderTest, FullLevelEqualsTheFile) {
    writeStereoTestWav(sound, 0.4, kRate, 440, 660);
    const WavData file = readTestWav(sound);
    render.load(sound);
    EXPECT_EQ(SizeFileBuffer(1), 400);
    const long long heardMs = render.playToEnd();
    const WavData out = render.finish();

    EXPECT_GE(heardMs, 400 - kEarlyMs) << "PosCurrentPlay gives -1 only at the end";
    EXPECT_LT(heardMs, 4 * 400);
    const auto spans = soundSpans(out);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].length(), file.frames() - 1);
    EXPECT_LT(deviation(out, spans[0], file, 1.0f, 1.0f), 1e-6f);
}

struct LevelCase {
    std::int32_t volume;
    std::int32_t balance;
    float left;
    float right;
};

class LevelTest : public RenderTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTest, ScalesEachSide) {
    const LevelCase c = GetParam();
    writeStereoTestWav(sound, 0.3, kRate, 440, 660);
    const WavData file = readTestWav(sound);
    render.load(sound);
    VolumeBuf(1, c.volume);
    BalancoBuf(1, c.balance);
    render.playToEnd();
    const WavData out = render.finish();

    const auto spans = soundSpans(out);
    if (c.left == 0.0f && c.right == 0.0f) {
        EXPECT_TRUE(spans.empty());
        return;
    }
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_LT(deviation(out, spans[0], file, c.left, c.right), 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest,
                         ::testing::Values(LevelCase{-2000, 0, 0.1f, 0.1f},
                                           LevelCase{0, -10000, 1.0f, 0.0f},
                                           LevelCase{0, 10000, 0.0f, 1.0f},
                                           LevelCase{-600, -2000, 0.5012f, 0.0501f},
                                           LevelCase{-10000, 0, 0.0f, 0.0f}));

struct RateCase {
    int fileRate;
    std::int32_t playRate; // 0: the file's own
    double fileSeconds;
    double playSeconds;
    double pitch;
};

class RateTest : public RenderTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RateTest, PlaysForTheRightTimeAtTheRightPitch) {
    const RateCase c = GetParam();
    writeTestWav(sound, c.fileSeconds, c.fileRate);
    render.load(sound);
    EXPECT_EQ(SizeFileBuffer(1), std::lround(c.fileSeconds * 1000));
    if (c.playRate != 0) {
        FrequencBuf(1, c.playRate);
    }
    const long long heardMs = render.playToEnd();
    const WavData out = render.finish();

    EXPECT_GE(heardMs, c.playSeconds * 1000 - kEarlyMs);
    EXPECT_LT(heardMs, 4 * c.playSeconds * 1000);
    const auto spans = soundSpans(out);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_NEAR(spans[0].length(), c.playSeconds * kRate, 0.005 * kRate);
    EXPECT_NEAR(crossingsPerSecond(out, 0, spans[0]), 2 * c.pitch, 2 * c.pitch / 100);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, RateTest,
    ::testing::Values(
        // Twice the file's rate: half the time, an octave up.
        RateCase{kRate, 2 * kRate, 0.6, 0.3, 880}, RateCase{kRate, kRate * 11 / 10, 0.44, 0.4, 484},
        // Another rate than the output's: true speed and pitch.
        RateCase{44100, 0, 0.5, 0.5, 440}, RateCase{44100, 22050, 0.25, 0.5, 220},
        // The ends of the range: 480 times slower, twice as fast.
        RateCase{1000, 100, 0.15, 1.5, 44}, RateCase{kRate, 100000, 0.6, 0.288, 916.67}));

struct ToneCase {
    int fileRate;
    double leftHz;
    double rightHz;
};

class ToneTest : public RenderTest, public ::testing::WithParamInterface<ToneCase> {};

// Flat within 0.1 dB up to 20 kHz, every image and alias 90 dB below the tone.
TEST_P(ToneTest, ConversionKeepsTheToneAndAddsNothing) {
    const ToneCase c = GetParam();
    constexpr double kAmplitude = 0.5;
    writeFloatStereoTestWav(sound, 1.0, c.fileRate, c.leftHz, c.rightHz, kAmplitude);
    render.load(sound);
    render.playToEnd();
    const WavData out = render.finish();

    const auto spans = soundSpans(out);
    ASSERT_EQ(spans.size(), 1u);
    // Past the sudden start of the tone.
    const std::size_t first = spans[0].first + kRate / 10;
    ASSERT_GT(spans[0].end, first + 32768);
    for (const int channel : {0, 1}) {
        const double hz = channel == 0 ? c.leftHz : c.rightHz;
        const ToneMeasure m =
            measureTone(&out.samples[2 * first + channel], 32768, 2, kRate, hz, kAmplitude);
        EXPECT_NEAR(m.levelDb, 0.0, 0.1) << hz << " Hz";
        EXPECT_LT(m.strayDb, -90.0) << hz << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Tones, ToneTest,
                         ::testing::Values(ToneCase{44100, 1000, 19000},
                                           ToneCase{44100, 20000, 10000},
                                           ToneCase{96000, 1000, 20000}));

struct BadSampleCase {
    const char* name;
    float value;
    bool heard;
};

void PrintTo(const BadSampleCase& c, std::ostream* out) {
    *out << c.name;
}

class BadSampleTest : public RenderTest, public ::testing::WithParamInterface<BadSampleCase> {};

// One bad sample amid silence in a float file, converted from 44100 Hz: the
// converter's filter spreads whatever it is given.
TEST_P(BadSampleTest, PlaysOutFiniteAndBounded) {
    const BadSampleCase c = GetParam();
    std::vector<float> samples(2 * 44100 / 5, 0.0f);
    samples[samples.size() / 2] = samples[samples.size() / 2 + 1] = c.value;
    writeFloatWav(sound, 44100, 2, samples);
    render.load(sound);
    render.playToEnd();
    const WavData out = render.finish();

    const auto bad = std::count_if(out.samples.begin(), out.samples.end(),
                                   [](float s) { return !std::isfinite(s); });
    EXPECT_EQ(bad, 0);
    float peak = 0.0f;
    for (const float s : out.samples) {
        peak = std::isfinite(s) ? std::max(peak, std::abs(s)) : peak;
    }
    EXPECT_LE(peak, 4.0f);
    EXPECT_EQ(peak > 0.0f, c.heard) << peak;
}

INSTANTIATE_TEST_SUITE_P(
    Samples, BadSampleTest,
    ::testing::Values(BadSampleCase{"NaN", std::numeric_limits<float>::quiet_NaN(), false},
                      BadSampleCase{"Infinity", std::numeric_limits<float>::infinity(), false},
                      BadSampleCase{"MinusInfinity", -std::numeric_limits<float>::infinity(),
                                    false},
                      BadSampleCase{"Huge", 1e30f, true}, BadSampleCase{"MinusHuge", -1e30f, true}),
    [](const auto& info) { return std::string(info.param.name); });

#if defined(__SSE__)
// A filter's tail or a fade decays into denormal numbers, each of which costs
// the output's thread many times a normal one: that thread's float math takes
// them as zero.
TEST_F(RenderTest, DenormalSamplesPlayAsSilence) {
    const float tiny = 1000 * std::numeric_limits<float>::denorm_min();
    writeFloatWav(sound, kRate, 2, std::vector<float>(2 * kRate / 5, tiny));
    render.load(sound);
    VolumeBuf(1, -600);
    render.playToEnd();
    const WavData out = render.finish();

    ASSERT_FALSE(out.samples.empty());
    EXPECT_EQ(
        std::count_if(out.samples.begin(), out.samples.end(), [](float s) { return s != 0.0f; }),
        0);
}
#endif

struct RateChangeCase {
    int fileRate;
    std::int32_t newRate;
    double fileSeconds;
    double hz; // well inside the file's band, so that its ends do not ring
};

class RateChangeTest : public RenderTest, public ::testing::WithParamInterface<RateChangeCase> {};

// From a file converted from the start, from one that played unchanged, and
// down to the slowest rate: no step, and the rest plays once, at the new rate.
TEST_P(RateChangeTest, ARateChangeDuringPlayHasNoStep) {
    const RateChangeCase c = GetParam();
    writeStereoTestWav(sound, c.fileSeconds, c.fileRate, c.hz, c.hz);
    render.load(sound);
    long long changedAt = -1;
    render.playToEnd([&](long long ms) {
        if (ms >= 200 && changedAt < 0) {
            FrequencBuf(1, c.newRate);
            changedAt = ms;
        }
    });
    const WavData out = render.finish();

    const auto spans = soundSpans(out);
    ASSERT_EQ(spans.size(), 1u);
    const double speed = static_cast<double>(c.newRate) / c.fileRate;
    EXPECT_LT(largestStep(out, 0), std::max(1.0, speed) * c.hz / 440 * kSineStep + 0.005f);
    // Heard at the file's speed until the change, give or take the output's
    // pace on a busy machine.
    const auto seconds = [&](double t) { return t + (c.fileSeconds - t) / speed; };
    const double early = seconds(changedAt / 1000.0 - 0.1);
    const double late = seconds(changedAt / 1000.0 + 0.1);
    EXPECT_NEAR(spans[0].length() / double{kRate}, (early + late) / 2,
                std::abs(early - late) / 2 + 0.02);
}

INSTANTIATE_TEST_SUITE_P(Changes, RateChangeTest,
                         ::testing::Values(RateChangeCase{44100, 66150, 0.8, 440},
                                           RateChangeCase{kRate, kRate * 3 / 2, 0.8, 440},
                                           RateChangeCase{1000, 100, 0.3, 110}));

TEST_F(RenderTest, AFadeOutInMillisecondStepsHasNoSteps) {
    writeTestWav(sound, 1.0, kRate);
    render.load(sound);
    bool faded = false;
    render.playToEnd([&](long long ms) {
        if (ms < 200 || faded) {
            return;
        }
        // The player's fade: 101 steps of one decibel, one per millisecond.
        for (int sum = 100; sum <= 10000 + 100; sum += 100) {
            VolumeBuf(1, -sum);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        VolumeBuf(1, -10000);
        faded = true;
    });
    const WavData out = render.finish();

    EXPECT_LT(largestStep(out, 0), kSineStep + 0.005f);
    const auto spans = soundSpans(out);
    ASSERT_FALSE(spans.empty());
    EXPECT_LT(spans.back().end - spans.front().first, 0.9 * kRate)
        << "the fade ends in silence before the sound's end";
}

TEST_F(RenderTest, ASuddenLevelChangeIsRamped) {
    writeTestWav(sound, 0.5, kRate);
    render.load(sound);
    bool changed = false;
    render.playToEnd([&](long long ms) {
        if (ms >= 150 && !changed) {
            VolumeBuf(1, -10000);
            changed = true;
        }
        if (ms >= 300) {
            VolumeBuf(1, 0);
        }
    });
    const WavData out = render.finish();

    EXPECT_LT(largestStep(out, 0), kSineStep + 0.005f);
    EXPECT_EQ(soundSpans(out).size(), 2u) << "silent between the two changes";
}

TEST_F(RenderTest, StopEndsPlayAtOnceAndPlayStartsAgainFromTheBeginning) {
    writeStereoTestWav(sound, 0.4, kRate, 440, 660);
    const WavData file = readTestWav(sound);
    render.load(sound);
    // Stopped once 150 ms have been played, however late the output runs.
    render.playToEnd([](long long) {
        if (PosCurrentPlay(1) >= 150) {
            StopBuf(1);
            EXPECT_EQ(PosCurrentPlay(1), -1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    render.playToEnd([](long long ms) {
        if (ms == 0) {
            PlayBuf(1, 0); // changes nothing while playing
        }
    });
    PlayBuf(1, 0);
    EXPECT_GE(PosCurrentPlay(1), 0) << "a new play is never a stale -1";
    StopBuf(1);
    const WavData out = render.finish();

    const auto spans = soundSpans(out);
    ASSERT_GE(spans.size(), 2u);
    EXPECT_GE(spans[0].length(), 0.15 * kRate - kEarlyMs * kRate / 1000);
    EXPECT_LT(spans[0].length(), file.frames() - 1) << "stop cut the first play short";
    EXPECT_LT(largestStep(out, 1), 2 * 3.14159265f * 660 / kRate * 0.5f + 0.005f);
    EXPECT_EQ(spans[1].length(), file.frames() - 1);
    EXPECT_LT(deviation(out, spans[1], file, 1.0f, 1.0f), 1e-6f);
}

TEST_F(RenderTest, AStreamedFilePlaysWholeFromTheStartAndFromARestart) {
    // Longer than the decoded head, with the smallest ring: most of it streams.
    writeStereoTestWav(sound, 1.6, kRate, 440, 660);
    const WavData file = readTestWav(sound);
    render.load(sound, 1);
    render.playToEnd();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    render.playToEnd([](long long ms) {
        if (ms >= 1200) {
            StopBuf(1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    render.playToEnd();
    const WavData out = render.finish();

    const auto spans = soundSpans(out);
    ASSERT_EQ(spans.size(), 3u);
    for (const std::size_t whole : {0u, 2u}) {
        EXPECT_EQ(spans[whole].length(), file.frames() - 1);
        EXPECT_LT(deviation(out, spans[whole], file, 1.0f, 1.0f), 1e-6f);
    }
}

} // namespace
} // namespace plenx::test
