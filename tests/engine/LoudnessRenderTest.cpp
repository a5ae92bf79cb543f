// Normalisation as heard through the wav: output, as seen in the call trace,
// and the measurement cache filled by drelvix-loudness.
#include "engine/Drelvix.h"
#include "tests/engine/ProcessTrace.h"
#include "tests/engine/WavRender.h"
#include "tests/support/ChildProcess.h"

#include <cmath>
#include <cstdlib>
#include <ebur128.h>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <numbers>
#include <sys/resource.h>
#include <thread>

namespace plenx::test {
namespace {

using ::testing::HasSubstr;

constexpr int kRate = WavRender::kRate;

// Set up as a constant so that the environment is registered before the tests run; GoogleTest owns
// the object and deletes it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ProcessTrace());

// The trace's loudness lines, fields split at tabs.
std::vector<std::vector<std::string>> loudnessLines() {
    // Reads the trace from its start each time. It grows from test to test, so callers note the
    // number of lines first and then look only at those added after it.
    std::ifstream in(ProcessTrace::path());
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("Loudness\t")) {
            std::vector<std::string> fields;
            std::stringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) {
                fields.push_back(field);
            }
            lines.push_back(fields);
        }
    }
    return lines;
}

// A 997 Hz sine; `clickEvery` > 0 adds one sample at `clickLevel` that often.
std::vector<float> sine(double seconds, double amplitude, std::size_t clickEvery = 0,
                        float clickLevel = 0.0f) {
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> samples(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const auto s = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 997.0 * t));
        // The click takes the place of the sine's sample, in the middle of each stretch: with
        // clickEvery = 12000 at frames 6000, 18000 and so on, so the first frame stays silent.
        const bool click = clickEvery > 0 && i % clickEvery == clickEvery / 2;
        samples[2 * i] = samples[2 * i + 1] = click ? clickLevel : s;
    }
    return samples;
}

struct Heard {
    double integrated;
    double truePeak; // dBTP
};

// Measured here with libebur128 itself, over the stretch of sound only.
Heard measureHeard(const WavData& out) {
    const auto spans = soundSpans(out);
    EXPECT_EQ(spans.size(), 1u);
    // The check above has already failed the test; minus infinity stands for silence and keeps
    // spans[0] from being read.
    if (spans.empty()) {
        return {-HUGE_VAL, -HUGE_VAL};
    }
    // Both modes are needed: libebur128 refuses to give the global loudness or the true peak of a
    // state that was not made for it.
    ebur128_state* state = ebur128_init(2, static_cast<unsigned long>(out.rate),
                                        EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    // The offset counts samples, two to a frame, while the length counts frames.
    ebur128_add_frames_float(state, &out.samples[2 * spans[0].first], spans[0].length());
    Heard heard{};
    ebur128_loudness_global(state, &heard.integrated);
    double left = 0.0;
    double right = 0.0;
    ebur128_true_peak(state, 0, &left);
    ebur128_true_peak(state, 1, &right);
    // The library gives each channel's peak as a linear value with 1.0 at full scale. The higher
    // one counts: 0.5 becomes -6.02 dBTP.
    heard.truePeak = 20.0 * std::log10(std::max(left, right));
    ebur128_destroy(&state);
    return heard;
}

// Samples of the one stretch of sound in `out` that differ from the file's,
// whose first frame is silent.
std::size_t differingSamples(const WavData& out, const WavData& file) {
    const auto spans = soundSpans(out);
    EXPECT_EQ(spans.size(), 1u);
    // A tone that starts at zero is first heard at its second frame, so a file of N frames gives a
    // span of N - 1, and frame i of the span belongs to frame i + 1 of the file.
    if (spans.size() != 1 || spans[0].length() != file.frames() - 1) {
        ADD_FAILURE() << "not the file's length";
        // Counts all samples as different, so that the caller's comparison with 0 fails as well.
        return file.samples.size();
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < spans[0].length(); ++i) {
        for (int c = 0; c < 2; ++c) {
            differing += out.at(spans[0].first + i, c) != file.at(i + 1, c) ? 1 : 0;
        }
    }
    return differing;
}

// Each test has a cache folder of its own, so no measurement from another test or from the user's
// cache is found in it. The settings are environment variables, which the whole process shares, so
// TearDown removes them before the next test.
class LoudnessRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
        ::setenv("DRELVIX_LOUDNESS", "-23", 1);
        ::unsetenv("DRELVIX_TRUE_PEAK");
    }
    void TearDown() override {
        ::unsetenv("DRELVIX_LOUDNESS");
        ::unsetenv("DRELVIX_TRUE_PEAK");
        ::unsetenv("DRELVIX_LOUDNESS_MAX_GAIN");
    }

    // Each call renders to the same out.wav, so only the returned data keeps the result of an
    // earlier play.
    WavData play(const std::string& sound) {
        WavRender render(dir.file("out.wav"));
        render.load(sound);
        render.playToEnd();
        return render.finish();
    }

    // Loading is enough to have the file measured or looked up in the cache, so tests that need
    // only the trace line skip the play.
    void load(const std::string& sound) {
        WavRender render(dir.file("out.wav"));
        render.load(sound);
        EXPECT_EQ(IsBufInitialized(1), 1);
    }

    TempDir dir;
};

TEST_F(LoudnessRenderTest, FilesEighteenLuApartAreHeardAlike) {
    const std::string loud = dir.file("loud.wav");
    const std::string quiet = dir.file("quiet.wav");
    writeFloatWav(loud, kRate, 2, sine(1.5, 0.5));
    // 10^(-18/20) is 0.126, which makes the amplitude about 0.063.
    writeFloatWav(quiet, kRate, 2, sine(1.5, 0.5 * std::pow(10.0, -18.0 / 20.0)));
    const WavData loudFile = readTestWav(loud);
    const WavData quietFile = readTestWav(quiet);
    // Checks the two files themselves first: were they not 18 LU apart, equal loudness after play
    // would prove nothing.
    ASSERT_NEAR(measureHeard(loudFile).integrated - measureHeard(quietFile).integrated, 18.0, 0.05);

    // The loud file at -6.02 LUFS has to go down by 16.98 dB and the quiet one at -24.02 up by
    // 1.02 dB, so both directions of the gain are covered.
    const Heard loudHeard = measureHeard(play(loud));
    const Heard quietHeard = measureHeard(play(quiet));
    EXPECT_NEAR(loudHeard.integrated, quietHeard.integrated, 0.5);
    EXPECT_NEAR(loudHeard.integrated, -23.0, 0.5);
    EXPECT_NEAR(quietHeard.integrated, -23.0, 0.5);
}

// A quiet tone with full-scale clicks: reaching the target would push the
// clicks far over the ceiling, so the peak sets the gain.
struct CeilingCase {
    const char* setting; // null: the default
    double ceiling;
};

class CeilingTest : public LoudnessRenderTest, public ::testing::WithParamInterface<CeilingCase> {};

TEST_P(CeilingTest, PeakHeavyFileIsHeldUnderTheCeiling) {
    const CeilingCase c = GetParam();
    if (c.setting != nullptr) {
        ::setenv("DRELVIX_TRUE_PEAK", c.setting, 1);
    }
    ::setenv("DRELVIX_LOUDNESS", "-14", 1);
    const std::string sound = dir.file("clicks.wav");
    // A click every quarter of a second makes six in 1.5 s. Each is a single sample, which sets
    // the peak but adds little to the loudness.
    writeFloatWav(sound, kRate, 2, sine(1.5, 0.03, kRate / 4, 0.95f));
    const Heard file = measureHeard(readTestWav(sound));
    // Below -25 LUFS the target of -14 asks for more than 11 dB, and clicks at 0.95 leave no room
    // for that, so the ceiling decides the gain.
    ASSERT_LT(file.integrated, -25.0);

    const WavData out = play(sound);
    const Heard heard = measureHeard(out);
    EXPECT_LE(heard.truePeak, c.ceiling + 0.05);
    EXPECT_GT(heard.truePeak, c.ceiling - 0.3) << "the gain goes up to the ceiling";
    // A second look that does not rest on libebur128's true peak: no sample may lie above the
    // ceiling either. For -1 dB the bound is 10^(-1/20) = 0.891.
    float largest = 0.0f;
    for (const float s : out.samples) {
        largest = std::max(largest, std::abs(s));
    }
    EXPECT_LE(largest, std::pow(10.0, c.ceiling / 20.0) * 1.001);
    // The loudness must move by just the distance from the file's peak to the ceiling: a peak of
    // -0.4 dBTP under a ceiling of -3 gives -2.6 dB. Cutting only the clicks down would keep the
    // ceiling too, but fail here.
    EXPECT_NEAR(heard.integrated - file.integrated, c.ceiling - file.truePeak, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Ceilings, CeilingTest,
                         ::testing::Values(CeilingCase{nullptr, -1.0}, CeilingCase{"-3", -3.0},
                                           CeilingCase{"-0.5", -0.5}));

// A tone 27 LU under the target: raised no more than the most gain, 20 dB
// unless set, so that hiss is not brought up to programme level.
struct MaxGainCase {
    const char* setting; // null: the default
    double gainDb;
};

class MaxGainTest : public LoudnessRenderTest, public ::testing::WithParamInterface<MaxGainCase> {};

TEST_P(MaxGainTest, QuietFileIsRaisedNoMoreThanTheMostGain) {
    const MaxGainCase c = GetParam();
    if (c.setting != nullptr) {
        ::setenv("DRELVIX_LOUDNESS_MAX_GAIN", c.setting, 1);
    }
    const std::string sound = dir.file("quiet.wav");
    writeFloatWav(sound, kRate, 2, sine(1.5, std::pow(10.0, -50.0 / 20.0)));
    const Heard file = measureHeard(readTestWav(sound));
    ASSERT_NEAR(file.integrated, -50.0, 0.1);

    const Heard heard = measureHeard(play(sound));
    EXPECT_NEAR(heard.integrated - file.integrated, c.gainDb, 0.1);
}

// From -50 LUFS the target is 27 dB away. The default stops the gain at 20 and "6" stops it at 6,
// while "40" is never reached, so the full 27 dB are applied.
INSTANTIATE_TEST_SUITE_P(Settings, MaxGainTest,
                         ::testing::Values(MaxGainCase{nullptr, 20.0}, MaxGainCase{"6", 6.0},
                                           MaxGainCase{"40", 27.0}));

// Several buffers may load while another plays at normal priority: each is
// measured on one thread, below every other.
TEST_F(LoudnessRenderTest, MeasuresOnOneThreadAtTheLowestPriority) {
    const std::string sound = dir.file("long.wav");
    // A minute of sound makes the measuring last long enough for the polling below to see its
    // thread.
    writeTestWav(sound, 60.0, kRate);
    WavRender render(dir.file("out.wav"));
    // Called directly and not through render.load(), so that the threads can be watched while the
    // file loads.
    CreateBuf(1, 1, sound.c_str(), 6);
    PrepareBuf(1);
    int mostBelow = 0;
    while (IsBufInitialized(1) == 0) {
        int below = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            // On Linux each thread has its own nice value, read by its thread id, and 19 is the
            // lowest priority. A thread that has ended since the folder was listed gives -1 and is
            // not counted.
            const auto thread = static_cast<id_t>(std::stoi(task.path().filename()));
            below += ::getpriority(PRIO_PROCESS, thread) == 19 ? 1 : 0;
        }
        mostBelow = std::max(mostBelow, below);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // 0 would mean that no thread was seen at the lowest priority, 2 or more that the work was
    // spread over several.
    EXPECT_EQ(mostBelow, 1);
}

// Off, or with a value that leaves it off, the engine plays the samples as
// they are, bit for bit, and measures nothing.
class OffTest : public LoudnessRenderTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OffTest, OutputIsBitExact) {
    // A null parameter means that the variable is not set at all, so the value from SetUp has to
    // go.
    if (GetParam() == nullptr) {
        ::unsetenv("DRELVIX_LOUDNESS");
    } else {
        ::setenv("DRELVIX_LOUDNESS", GetParam(), 1);
    }
    const std::string sound = dir.file("tone.wav");
    writeStereoTestWav(sound, 0.4, kRate, 440, 660, 0.3);
    const WavData file = readTestWav(sound);
    const std::size_t tracedBefore = loudnessLines().size();
    const WavData out = play(sound);

    EXPECT_EQ(loudnessLines().size(), tracedBefore);
    EXPECT_EQ(differingSamples(out, file), 0u);
}

INSTANTIATE_TEST_SUITE_P(Settings, OffTest, ::testing::Values(nullptr, "", "loud", "-80"));

TEST_F(LoudnessRenderTest, UngatedFilePlaysAtUnityWithOneTraceLine) {
    const std::string sound = dir.file("hush.wav");
    // An amplitude of 0.0002 is about -74 dB, under the -70 LUFS where the absolute gate of the
    // loudness measure drops a block. No block is left to take a loudness from, so there is no
    // gain to work out.
    writeFloatWav(sound, kRate, 2, sine(0.6, 0.0002));
    const WavData file = readTestWav(sound);
    const std::size_t before = loudnessLines().size();
    const WavData out = play(sound);

    const auto lines = loudnessLines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_THAT(lines.back(), ::testing::ElementsAre("Loudness", sound, "measured",
                                                     "silent or too short to gate", "unity gain"));
    EXPECT_EQ(differingSamples(out, file), 0u);
}

TEST_F(LoudnessRenderTest, SecondPrepareMeasuresNothingUntilTheFileChanges) {
    const std::string sound = dir.file("jingle.wav");
    writeFloatWav(sound, kRate, 2, sine(1.0, 0.5));
    const std::size_t before = loudnessLines().size();
    load(sound);
    load(sound);
    // The same path and length at half the amplitude: a cache that went by these two alone would
    // answer with the old figures.
    writeFloatWav(sound, kRate, 2, sine(1.0, 0.25));
    load(sound);

    const auto lines = loudnessLines();
    ASSERT_EQ(lines.size(), before + 3);
    using ::testing::ElementsAre;
    // The gain is the target less the loudness: -23 + 6.02 = -16.98 dB. Half the amplitude lies
    // 6.02 dB lower, at -12.04 LUFS, and leaves -10.96 dB.
    EXPECT_THAT(lines[before], ElementsAre("Loudness", sound, "measured", "-6.02 LUFS",
                                           "-6.02 dBTP", "gain -16.98 dB"));
    EXPECT_THAT(lines[before + 1], ElementsAre("Loudness", sound, "cached", "-6.02 LUFS",
                                               "-6.02 dBTP", "gain -16.98 dB"));
    EXPECT_THAT(lines[before + 2], ElementsAre("Loudness", sound, "measured", "-12.04 LUFS",
                                               "-12.04 dBTP", "gain -10.96 dB"));
}

// Two measuring processes on the same folder at once; the player then finds
// every file measured, at the gain the tool printed.
TEST_F(LoudnessRenderTest, ToolsRunningAtOnceFillTheCacheForThePlayer) {
    constexpr int kFiles = 8;
    std::filesystem::create_directories(dir.file("library/more"));
    std::vector<std::string> sounds;
    for (int f = 0; f < kFiles; ++f) {
        sounds.push_back(
            dir.file((f % 2 == 0 ? "library/" : "library/more/") + std::to_string(f) + ".wav"));
        // The files run from 1.0 s at 0.05 to 1.7 s at 0.4; no two are alike, so a result stored
        // for the wrong file would show in the gains.
        writeFloatWav(sounds.back(), kRate, 2, sine(1.0 + 0.1 * f, 0.05 * (f + 1)));
    }
    // Must be passed over without a word: the tool's line count below has room for the sounds
    // only.
    dir.write("library/notes.txt", "not a sound");
    ChildOptions options;
    options.setEnv = {{"XDG_CACHE_HOME", dir.file("cache")}, {"DRELVIX_LOUDNESS", "-23"}};
    std::vector<std::unique_ptr<ChildProcess>> tools;
    // Both are started before either is waited for, so that they can work on the same cache at the
    // same time.
    for (int t = 0; t < 2; ++t) {
        options.outputFile = dir.file("tool" + std::to_string(t) + ".txt");
        tools.push_back(std::make_unique<ChildProcess>(
            std::vector<std::string>{PLENX_BIN_DIR "/drelvix-loudness", dir.file("library")},
            options));
    }
    for (const auto& tool : tools) {
        EXPECT_EQ(tool->wait(std::chrono::seconds(60)), 0) << tool->output();
        EXPECT_EQ(tool->count("\n"), static_cast<std::size_t>(kFiles)) << tool->output();
    }
    // The same order and the same figures, whether a tool measured a file itself or found the
    // other's result.
    EXPECT_EQ(tools[0]->output(), tools[1]->output());

    const std::size_t before = loudnessLines().size();
    for (const auto& sound : sounds) {
        load(sound);
    }
    const auto lines = loudnessLines();
    ASSERT_EQ(lines.size(), before + kFiles);
    for (int f = 0; f < kFiles; ++f) {
        const auto& line = lines[before + f];
        // An ASSERT, because line[5] is read below; it holds the gain, and substr(5) cuts off the
        // word before the figure.
        ASSERT_EQ(line.size(), 6u);
        EXPECT_EQ(line[2], "cached") << sounds[f];
        // "gain -4.70 dB" in the trace, the figure right-aligned before the path from the tool
        EXPECT_THAT(tools[0]->output(), HasSubstr(line[5].substr(5) + "  " + sounds[f] + "\n"));
    }
    // One entry for each sound and nothing else, so neither tool has left a temporary file or a
    // second entry behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("cache/drelvix")),
                            std::filesystem::directory_iterator()),
              kFiles);
}

TEST_F(LoudnessRenderTest, ToolNamesWhatItCannotMeasureAndFails) {
    const std::string good = dir.file("good.wav");
    writeFloatWav(good, kRate, 2, sine(1.0, 0.5));
    dir.write("text.wav", "not a sound");
    ChildOptions options;
    options.setEnv = {{"XDG_CACHE_HOME", dir.file("cache")}};
    // With no target set, the tool still measures and prints the gain as off.
    options.unsetEnv = {"DRELVIX_LOUDNESS"};
    options.outputFile = dir.file("tool.txt");
    ChildProcess tool(
        {PLENX_BIN_DIR "/drelvix-loudness", good, dir.file("missing.wav"), dir.file("text.wav")},
        options);
    // The two bad files make the exit code 1, but the good one is still measured and printed.
    EXPECT_EQ(tool.wait(std::chrono::seconds(30)), 1);
    EXPECT_THAT(tool.output(),
                HasSubstr("-6.02 LUFS  LRA  0.00 LU   -6.02 dBTP  gain       off  " + good + "\n"));
    EXPECT_THAT(tool.output(), HasSubstr("drelvix-loudness: cannot measure \"" +
                                         dir.file("missing.wav") + "\": No such file"));
    EXPECT_THAT(tool.output(),
                HasSubstr("drelvix-loudness: cannot measure \"" + dir.file("text.wav") + "\": "));
    // One line for each of the three arguments, the two messages included.
    EXPECT_EQ(tool.count("\n"), 3u);
}

} // namespace
} // namespace plenx::test
