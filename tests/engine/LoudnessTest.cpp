// Loudness measurement, gain, settings and the measurement cache, driven directly.
#include "drelvix/source/Loudness.h"
#include "drelvix/source/LoudnessCache.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

using drelvix::FileKey;
using drelvix::LoudnessCache;
using drelvix::LoudnessMeasure;
using drelvix::LoudnessSetting;

// The test sounds in this namespace are all written at this rate, and frame counts are worked out
// from it: half a second is 24000 frames.
constexpr int kRate = 48000;

// Full scale is 0 dB, so 0.1 gives -20 and 0.5 gives -6.02. Zero gives minus infinity, which a
// tolerance check cannot compare.
double dB(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

// A 997 Hz sine with one amplitude per channel (0: a silent channel).
std::vector<float> sine(double seconds, const std::vector<double>& amplitudes) {
    // Counts frames, not samples: a frame holds one sample for each entry in amplitudes, so the
    // vector's length also sets the channel count.
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    std::vector<float> samples(frames * amplitudes.size());
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the frame index instead of a running sum, so rounding errors do not
        // pile up over a long sound.
        const double s = std::sin(2.0 * std::numbers::pi * 997.0 * static_cast<double>(i) / kRate);
        for (std::size_t c = 0; c < amplitudes.size(); ++c) {
            // Samples are interleaved: in stereo, frame 3 takes indices 6 and 7.
            samples[i * amplitudes.size() + c] = static_cast<float>(amplitudes[c] * s);
        }
    }
    return samples;
}

LoudnessMeasure measure(const std::string& path, unsigned threads = 1) {
    std::string reason;
    const auto m = drelvix::measureLoudness(path, threads, {}, reason);
    // A fatal assertion needs a function returning void, so a failure is recorded here and an
    // empty measure returned. The calling test goes on, and is marked failed with the reason.
    if (!m) {
        ADD_FAILURE() << path << ": " << reason;
        return {};
    }
    return *m;
}

class LoudnessTest : public ::testing::Test {
protected:
    TempDir dir;
    // Initialised from dir, so it has to be declared after it. This is only a path: a test must
    // write the file before it measures it.
    std::string sound = dir.file("sound.wav");
};

// BS.1770: a 997 Hz sine of peak level L on one front channel reads L - 3.01
// LUFS, on both L. The engine plays a mono file on both sides, and so measures it.
struct SignalCase {
    // Becomes part of the test's name, so it must be unique in its suite and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<double> amplitudes;
    // Two equal channels carry twice the energy of one, which adds 10 * log10(2) = 3.01 and
    // cancels the offset of a single channel. Hence 0 for equal stereo and 3.01 when one side is
    // silent.
    double loudnessBelowPeak; // LU
};

// LoudnessTest already brings in ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class AnalyticTest : public LoudnessTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(AnalyticTest, SineReadsItsAnalyticLoudnessAndPeak) {
    const SignalCase c = GetParam();
    writeFloatWav(sound, kRate, static_cast<int>(c.amplitudes.size()), sine(5.0, c.amplitudes));
    const LoudnessMeasure m = measure(sound);
    // The loudest channel sets the peak. No absolute value is taken, so amplitudes must not be
    // negative. For {0.0, 0.25} the peak is -12.04 dB and the loudness expected is -12.04 - 3.01 =
    // -15.05 LUFS.
    const double peak = *std::max_element(c.amplitudes.begin(), c.amplitudes.end());
    ASSERT_TRUE(m.gated());
    EXPECT_NEAR(m.integrated, dB(peak) - c.loudnessBelowPeak, 0.05);
    EXPECT_NEAR(m.truePeak, dB(peak), 0.1);
    // The level never changes during the sound, so there is no spread of loudness to report.
    EXPECT_NEAR(m.range, 0.0, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Signals, AnalyticTest,
                         ::testing::Values(SignalCase{"StereoAtMinus20", {0.1, 0.1}, 0.0},
                                           SignalCase{"StereoAtMinus6", {0.5, 0.5}, 0.0},
                                           SignalCase{"LeftOnlyAtMinus20", {0.1, 0.0}, 3.01},
                                           SignalCase{"RightOnlyAtMinus12", {0.0, 0.25}, 3.01},
                                           SignalCase{"MonoAtMinus20", {0.1}, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// What no gate lets through plays at unity: a sine under the absolute gate
// (-70 LUFS), digital silence, and less than one 400 ms gating block.
struct UngatedCase {
    const char* name;
    double seconds;
    // The same on both channels, so the loudness in LUFS equals the peak in dB: 0.0002 gives about
    // -74, which is 4 under the absolute gate.
    double amplitude;
};

class UngatedTest : public LoudnessTest, public ::testing::WithParamInterface<UngatedCase> {};

TEST_P(UngatedTest, HasNoLoudnessAndGetsNoGain) {
    const UngatedCase c = GetParam();
    writeFloatWav(sound, kRate, 2, sine(c.seconds, {c.amplitude, c.amplitude}));
    const LoudnessMeasure m = measure(sound);
    EXPECT_FALSE(m.gated()) << m.integrated;
    // Compared exactly, because no gain means 0 itself and not a small computed figure. The most
    // gain is left to its default here.
    EXPECT_EQ(drelvix::loudnessGainDb({-23.0, -1.0}, m), 0.0);
    // Silence is left out because its peak in dB is minus infinity. The 0.3 s sound is not: too
    // short for a loudness, it must still report its peak of -6.02.
    if (c.amplitude > 0.0) {
        EXPECT_NEAR(m.truePeak, dB(c.amplitude), 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, UngatedTest,
                         ::testing::Values(UngatedCase{"UnderTheGate", 3.0, 0.0002},
                                           UngatedCase{"Silence", 3.0, 0.0},
                                           UngatedCase{"ShorterThanABlock", 0.3, 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// A level that changes every 170 ms, with noise: blocks lost or counted twice
// where the stretches meet would show.
TEST_F(LoudnessTest, StretchesMeasuredSideBySideAgreeWithOnePass) {
    constexpr double kSeconds = 75.0;
    // A fixed seed gives the same sound on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> level(0.0f, 0.6f);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    std::vector<float> samples(static_cast<std::size_t>(kSeconds * kRate) * 2);
    float now = level(random);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The index counts samples of both channels: 2 * 48000 * 17 / 100 = 16320 samples, or 8160
        // frames, which is 170 ms. The multiplication comes first, so the integer division loses
        // nothing.
        if (i % (2 * kRate * 17 / 100) == 0) {
            now = level(random);
        }
        // Normal noise has no upper bound, so rare outliers are held to full scale.
        samples[i] = std::clamp(now * noise(random), -1.0f, 1.0f);
    }
    writeFloatWav(sound, kRate, 2, samples);

    // The single-threaded result is the reference. No analytic figure exists for this noise, so
    // only agreement is tested.
    const LoudnessMeasure whole = measure(sound, 1);
    for (unsigned threads : {2u, 3u}) {
        const LoudnessMeasure split = measure(sound, threads);
        EXPECT_NEAR(split.integrated, whole.integrated, 0.005) << threads;
        // A peak is a maximum, which does not depend on how the sound is divided, so it must match
        // exactly. The loudness and the range are allowed a tolerance.
        EXPECT_EQ(split.truePeak, whole.truePeak) << threads;
        EXPECT_NEAR(split.range, whole.range, 0.3) << threads;
    }
}

// A sine at a quarter of the rate, 45 degrees on: every sample at 0.707 of
// its crests, which lie between them.
TEST_F(LoudnessTest, CrestsBetweenTheLastFramesCount) {
    constexpr std::size_t kBurst = 8;
    std::vector<float> samples(2 * static_cast<std::size_t>(kRate), 0.0f);
    for (std::size_t i = 0; i < kBurst; ++i) {
        // The signs run + + - -, a period of four frames, which is 12 kHz at this rate.
        const auto s = static_cast<float>(0.5 * ((i / 2) % 2 == 0 ? 1.0 : -1.0));
        // Counted back from the end: i = 0 writes the 8th frame from the end and i = 7 the very
        // last one. No silence follows the burst, so a measurement that drops its final frames
        // would miss crests.
        samples[samples.size() - 2 * (kBurst - i)] = s;
        samples[samples.size() - 2 * (kBurst - i) + 1] = s;
    }
    writeFloatWav(sound, kRate, 2, samples);
    // The samples alone would read dB(0.5) = -6.02. The crests of a steady sine would lie 3.01 dB
    // higher; a burst this short is only asked for more than 1 dB, which no sample value can
    // supply.
    EXPECT_GT(measure(sound).truePeak, dB(0.5) + 1.0);
}

TEST_F(LoudnessTest, UnreadableFileIsNotMeasured) {
    std::string reason;
    EXPECT_FALSE(drelvix::measureLoudness(dir.file("missing.wav"), 1, {}, reason));
    EXPECT_FALSE(reason.empty());
    dir.write("text.wav", "not a sound at all");
    // The file exists and can be opened but holds no sound, unlike the missing one above.
    EXPECT_FALSE(drelvix::measureLoudness(dir.file("text.wav"), 1, {}, reason));
}

TEST_F(LoudnessTest, StopCutsTheMeasurementShort) {
    writeFloatWav(sound, kRate, 2, sine(30.0, {0.5, 0.5}));
    std::stop_source stop;
    // Requested before the measurement starts, so the result does not hang on timing. A stopped
    // measurement has to return nothing, not figures for the part it covered.
    stop.request_stop();
    std::string reason;
    EXPECT_FALSE(drelvix::measureLoudness(sound, 2, stop.get_token(), reason));
}

struct GainCase {
    double target;
    double ceiling;
    double maxGain;
    double integrated;
    double truePeak;
    // For the rows with a finite loudness this is the smallest of target - integrated, ceiling -
    // truePeak and maxGain. A row with no loudness expects 0.
    double gainDb;
};

class GainTest : public ::testing::TestWithParam<GainCase> {};

TEST_P(GainTest, ReachesTheTargetUnderTheCeilingAndTheMostGain) {
    const GainCase c = GetParam();
    // The members are integrated loudness, range and true peak, in that order; the range plays no
    // part in the expected gains.
    const LoudnessMeasure m{c.integrated, 0.0, c.truePeak};
    EXPECT_NEAR(drelvix::loudnessGainDb({c.target, c.ceiling, c.maxGain}, m), c.gainDb, 1e-9);
}

// Traced: -23 + 30 = 7 is under the peak's room of -1 + 10 = 9, so 7. A target of -14 would want
// 16, but a peak of -3 leaves 2. In the row marked hiss, 43 and 44 are both cut to the most gain,
// 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, GainTest,
    ::testing::Values(GainCase{-23, -1, 20, -30, -10, 7},     // up
                      GainCase{-23, -1, 20, -10, -0.5, -13},  // down
                      GainCase{-14, -1, 20, -30, -3, 2},      // held by the peak
                      GainCase{-14, -2, 20, -14, -1.5, -0.5}, // already too hot
                      GainCase{-23, -1, 20, -HUGE_VAL, -HUGE_VAL, 0},
                      GainCase{-23, -1, 20, -66, -45, 20}, // hiss
                      GainCase{-23, -1, 6, -35, -20, 6}, GainCase{-23, -1, 0, -30, -10, 0}));

struct SettingCase {
    // A null pointer stands for a value that was not given.
    const char* target;
    const char* ceiling;
    const char* maxGain;
    bool on;
    // The wanted figures are compared only when on is true; the zeros in the other rows are
    // fillers.
    double wantTarget;
    double wantCeiling;
    double wantMaxGain;
};

class SettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, Parses) {
    const SettingCase c = GetParam();
    ::testing::internal::CaptureStderr();
    // Rows with bad values make the parser write to stderr. That text is captured and dropped
    // here, since its wording has a test of its own.
    const auto setting = LoudnessSetting::parse(c.target, c.ceiling, c.maxGain);
    ::testing::internal::GetCapturedStderr();
    // Fatal on purpose: the lines below dereference the optional.
    ASSERT_EQ(setting.has_value(), c.on);
    if (c.on) {
        EXPECT_EQ(setting->target, c.wantTarget);
        EXPECT_EQ(setting->ceiling, c.wantCeiling);
        EXPECT_EQ(setting->maxGain, c.wantMaxGain);
    }
}

// A bad target switches the setting off, while a bad ceiling or gain falls back to -1 or 20 and
// leaves it on. The limits themselves are accepted, as the rows with 0 and with -70, -20 and 70
// show. Trailing text, as in "6 dB", spoils a number.
INSTANTIATE_TEST_SUITE_P(
    Values, SettingTest,
    ::testing::Values(SettingCase{nullptr, nullptr, nullptr, false, 0, 0, 0},
                      SettingCase{"", "-3", "6", false, 0, 0, 0},
                      SettingCase{"-23", nullptr, nullptr, true, -23, -1, 20},
                      SettingCase{"-14.5", "-2", "12.5", true, -14.5, -2, 12.5},
                      SettingCase{"0", "0", "0", true, 0, 0, 0},
                      SettingCase{"-70", "-20", "70", true, -70, -20, 70},
                      SettingCase{"-23", "0.5", "-1", true, -23, -1, 20},
                      SettingCase{"-23", "high", "71", true, -23, -1, 20},
                      SettingCase{"-23", "", "nan", true, -23, -1, 20},
                      SettingCase{"-23", nullptr, "6 dB", true, -23, -1, 20},
                      SettingCase{"-71", nullptr, nullptr, false, 0, 0, 0},
                      SettingCase{"3", nullptr, nullptr, false, 0, 0, 0},
                      SettingCase{"-23 LUFS", nullptr, nullptr, false, 0, 0, 0},
                      SettingCase{"loud", nullptr, nullptr, false, 0, 0, 0},
                      SettingCase{"nan", nullptr, nullptr, false, 0, 0, 0}));

TEST(LoudnessSettingTest, BadValueIsSaidOnceNamingTheSettingAndItsRange) {
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        // The ceiling "7" is bad too, but the text expected below names only the target. The bad
        // ceiling must stay unreported here, or its message would already be spent when the next
        // calls expect it.
        LoudnessSetting::parse("-99", "7");
    }
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "drelvix: DRELVIX_LOUDNESS \"-99\" is not a target from -70 to 0 LUFS, "
                    "normalisation stays off\n");
    ::testing::internal::CaptureStderr();
    LoudnessSetting::parse("-23", "7");
    LoudnessSetting::parse("-23", "7");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "drelvix: DRELVIX_TRUE_PEAK \"7\" is not a ceiling from -20 to 0 dBTP, using -1\n");
    ::testing::internal::CaptureStderr();
    // No ceiling is given, so the gain is the only value to complain about.
    LoudnessSetting::parse("-23", nullptr, "+99");
    LoudnessSetting::parse("-23", nullptr, "+99");
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "drelvix: DRELVIX_LOUDNESS_MAX_GAIN \"+99\" is not a gain from 0 to 70 dB, using 20\n");
}

class CacheTest : public LoudnessTest {
protected:
    // A key is made from a file on disk, so the sound has to exist before a test calls key().
    void SetUp() override { writeFloatWav(sound, kRate, 2, sine(0.5, {0.5, 0.5})); }

    // Made afresh on each call, so it follows changes to the file. The result is dereferenced
    // unchecked, which needs the sound to exist.
    FileKey key() const { return *FileKey::of(sound); }

    LoudnessCache cache{dir.file("cache/drelvix")};
    // Each figure is an exact binary fraction, so the tests can compare what comes back with
    // equality.
    const LoudnessMeasure kept{-18.25, 6.5, -0.75};
};

TEST_F(CacheTest, KeepsAMeasurementForTheFileAsItIs) {
    std::string reason;
    EXPECT_FALSE(cache.find(key()));
    ASSERT_TRUE(cache.store(key(), kept, reason)) << reason;
    const auto found = cache.find(key());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->integrated, kept.integrated);
    EXPECT_EQ(found->range, kept.range);
    EXPECT_EQ(found->truePeak, kept.truePeak);
    // The mask drops special bits such as set-group-ID, leaving the nine permission bits. Only the
    // owner may have access.
    EXPECT_EQ(std::filesystem::status(dir.file("cache/drelvix")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    FileKey changed = key();
    changed.mtimeNs += 1;
    EXPECT_FALSE(cache.find(changed));
    // Starts again from the true key, so that the size is the only difference tried.
    changed = key();
    changed.size += 1;
    EXPECT_FALSE(cache.find(changed));
}

TEST_F(CacheTest, KeepsSilenceToo) {
    std::string reason;
    // Minus infinity in both figures is a valid measurement, and has to survive being written and
    // read back. A finite loudness with a silent peak is refused by ImplausibleEntryTest.
    const LoudnessMeasure silent{-HUGE_VAL, 0.0, -HUGE_VAL};
    ASSERT_TRUE(cache.store(key(), silent, reason)) << reason;
    const auto found = cache.find(key());
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->gated());
    // Equality holds between infinities, where a tolerance check would subtract them and get NaN.
    EXPECT_EQ(found->truePeak, -HUGE_VAL);
}

TEST_F(CacheTest, DamagedOrForeignEntryIsNotTrusted) {
    std::string reason;
    ASSERT_TRUE(cache.store(key(), kept, reason));
    const std::string entry = cache.entryPath(key().path);
    const std::string whole = readFile(entry);
    // Cut anywhere, or another file's path in it: as good as absent.
    for (std::size_t length :
         {std::size_t{0}, std::size_t{10}, whole.size() / 2, whole.size() - 1}) {
        // The temporary stream closes at the end of this statement, so the shortened entry is on
        // disk before find reads it. Cutting only the last byte is the hardest case to notice.
        std::ofstream(entry, std::ios::trunc) << whole.substr(0, length);
        EXPECT_FALSE(cache.find(key())) << length;
    }
    // An entry that is complete but followed by one extra byte must be refused as well.
    std::ofstream(entry, std::ios::trunc) << whole << "x";
    EXPECT_FALSE(cache.find(key()));
}

// Figures no file can have, however they got there: the file is measured again.
class ImplausibleEntryTest : public CacheTest,
                             public ::testing::WithParamInterface<LoudnessMeasure> {};

TEST_P(ImplausibleEntryTest, IsNotTrusted) {
    std::string reason;
    // Storing such figures has to succeed: it is the reading side that is tested for refusing
    // them.
    ASSERT_TRUE(cache.store(key(), GetParam(), reason)) << reason;
    EXPECT_FALSE(cache.find(key()));
}

// The order is loudness, range, peak. NaN is tried in each place, then infinities, then finite
// figures out of bounds, such as a negative range or a loudness of 120.
INSTANTIATE_TEST_SUITE_P(
    Figures, ImplausibleEntryTest,
    ::testing::Values(LoudnessMeasure{-18, 6, NAN}, LoudnessMeasure{NAN, 6, -1},
                      LoudnessMeasure{-18, NAN, -1}, LoudnessMeasure{-18, 6, HUGE_VAL},
                      LoudnessMeasure{HUGE_VAL, 6, -1}, LoudnessMeasure{-18, -HUGE_VAL, -1},
                      LoudnessMeasure{-18, 6, -HUGE_VAL}, // loud, yet silent
                      LoudnessMeasure{-90, 6, -60},       // gated under the gate
                      LoudnessMeasure{120, 6, -1}, LoudnessMeasure{-18, 6, -900},
                      LoudnessMeasure{-18, -1, -1}));

// The same size and modification time, as cp -p, rsync -t and tar x leave
// them: rewritten in place (the change time tells) or replaced by another
// file (its inode tells).
class ReplacedFileTest : public CacheTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ReplacedFileTest, IsMeasuredAgain) {
    const bool inPlace = GetParam();
    writeFloatWav(sound, kRate, 2, sine(1.0, {0.5, 0.5}));
    const std::string folder = dir.file("cache/drelvix");
    std::string reason;
    // Fills the cache with the louder sound's figures, which the second lookup must not return.
    ASSERT_TRUE(drelvix::lookUpLoudness(sound, folder, 1, {}, reason)) << reason;
    const auto before = std::filesystem::last_write_time(sound);
    const auto size = std::filesystem::file_size(sound);

    // File times come from a clock that moves every few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string other = dir.file("other.wav");
    // Same length, rate and channel count, so the same size in bytes, at a quarter of the
    // amplitude.
    writeFloatWav(inPlace ? sound : other, kRate, 2, sine(1.0, {0.125, 0.125}));
    if (!inPlace) {
        // Renaming over the old name puts a different file at the same path.
        std::filesystem::rename(other, sound);
    }
    // Has to come after the write and the rename, both of which would leave a newer time at this
    // path.
    std::filesystem::last_write_time(sound, before);
    // Checks the test's own premise: with another size, the lookup could notice the change for the
    // wrong reason.
    ASSERT_EQ(std::filesystem::file_size(sound), size);

    const auto again = drelvix::lookUpLoudness(sound, folder, 1, {}, reason);
    ASSERT_TRUE(again) << reason;
    EXPECT_FALSE(again->cached);
    // The new sound reads about -18.06 LUFS and the old one -6.02, so stale figures could not
    // pass.
    EXPECT_NEAR(again->measure.integrated, dB(0.125), 0.05);
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedFileTest, ::testing::Values(true, false),
                         [](const auto& info) {
                             return std::string(info.param ? "InPlace" : "ByAnotherFile");
                         });

TEST(LoudnessCacheFolderTest, FollowsXdgThenHome) {
    // Copied into strings, because the environment belongs to the whole process and setenv may
    // invalidate the pointer getenv returned. The values are put back at the end.
    const std::string xdg = std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : "";
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CACHE_HOME", "/var/cache/someone", 1);
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(LoudnessCache::defaultFolder(), "/var/cache/someone/drelvix");
    ::setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
    EXPECT_EQ(LoudnessCache::defaultFolder(), "/home/op/.cache/drelvix");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(LoudnessCache::defaultFolder(), "/home/op/.cache/drelvix");
    ::setenv("XDG_CACHE_HOME", xdg.c_str(), 1);
    ::setenv("HOME", home.c_str(), 1);
}

// Two processes write the same entries over and over while this one reads
// them: every read finds an entry whole or none, and at the end every entry
// is there and no temporary file is left.
TEST_F(CacheTest, TwoProcessesWritingAtOnceTearAndLoseNothing) {
    constexpr int kFiles = 20;
    constexpr int kRounds = 60;
    std::vector<FileKey> keys;
    for (int f = 0; f < kFiles; ++f) {
        const std::string path = dir.file("s" + std::to_string(f) + ".wav");
        writeFloatWav(path, kRate, 2, sine(0.1, {0.5, 0.5}));
        // Made before the fork, so both writers and the reader use identical keys.
        keys.push_back(*FileKey::of(path));
    }
    // The figures differ from file to file, so one entry's content under another's key would show:
    // file 3 gets -13, 1.5 and -0.75.
    const auto measureOf = [](int f) { return LoudnessMeasure{-10.0 - f, 0.5 * f, -0.25 * f}; };
    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit. Returning would run the rest of the test a second
        // time and destroy the fixture, including the temporary folder the others still use.
        if (pid == 0) {
            std::string reason;
            bool ok = true;
            for (int round = 0; round < kRounds; ++round) {
                for (int f = 0; f < kFiles; ++f) {
                    // The store stands before the &&, so it runs even after an earlier one failed,
                    // and the writing load stays the same.
                    ok = cache.store(keys[f], measureOf(f), reason) && ok;
                }
            }
            ::_exit(ok ? 0 : 1);
        }
        writers.push_back(pid);
    }
    int reads = 0;
    int torn = 0;
    std::vector<bool> seen(kFiles, false);
    // -1 marks a writer not yet waited for; the status of a process that has ended is never -1.
    std::vector<int> statuses(writers.size(), -1);
    // Reading goes on until both writers have ended. The count rises only below, where a writer is
    // collected.
    for (std::size_t ended = 0; ended < writers.size();) {
        for (int f = 0; f < kFiles; ++f, ++reads) {
            const auto found = cache.find(keys[f]);
            // Once written, an entry is replaced whole, never missing or in part.
            if (found ? found->integrated != measureOf(f).integrated : seen[f]) {
                // Counts two faults: an entry found with the wrong loudness, and one missing after
                // an earlier read had found it. Missing before its first sighting is fine, as it
                // may not be written yet.
                ++torn;
            }
            seen[f] = seen[f] || found;
        }
        for (std::size_t w = 0; w < writers.size(); ++w) {
            int status = 0;
            // WNOHANG returns at once while the writer still runs, so reads keep overlapping with
            // writes. A collected writer is skipped, because waiting for it again would fail.
            if (statuses[w] == -1 && ::waitpid(writers[w], &status, WNOHANG) == writers[w]) {
                statuses[w] = status;
                ++ended;
            }
        }
    }
    for (const int status : statuses) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("cache/drelvix"))) {
        // A temporary file left behind would carry another extension or, failing that, push the
        // count below past 20.
        EXPECT_EQ(e.path().extension(), ".r128") << e.path();
        ++entries;
    }
    // Both writers stored the same 20 keys, so their 2 * 60 * 20 = 2400 stores must come down to
    // one entry for each file.
    EXPECT_EQ(entries, kFiles);
    for (int f = 0; f < kFiles; ++f) {
        const auto found = cache.find(keys[f]);
        ASSERT_TRUE(found) << f;
        EXPECT_EQ(found->truePeak, measureOf(f).truePeak);
    }
}

} // namespace
} // namespace plenx::test
