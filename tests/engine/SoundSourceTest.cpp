/*
 * Writes short tones through libsndfile in a range of containers, encodings and channel counts,
 * then opens them with SoundSource and checks what comes back. Whatever the file holds, read is
 * expected to deliver interleaved stereo floats, so every frame takes two samples. The
 * parameterized test judges length, level, pitch and channel match with tolerances that lossy
 * codecs can meet. The seek test compares samples exactly and keeps to lossless files.
 */
#include "drelvix/source/SoundSource.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace drelvix {
namespace {

using plenx::test::TempDir;
using plenx::test::writeTestSound;

// Opus takes only a few sample rates, 48000 among them but not 44100, so the whole table shares
// this one.
constexpr int kRate = 48000;

// Reads from the source's current position until read gives zero or less, which leaves the source
// at its end. The count is in frames: a last chunk of 500 appends 1000 floats.
std::vector<float> readAll(SoundSource& source) {
    std::vector<float> all;
    std::vector<float> chunk(2 * 1000);
    for (std::int64_t n; (n = source.read(chunk.data(), 1000)) > 0;) {
        all.insert(all.end(), chunk.begin(), chunk.begin() + 2 * n);
    }
    return all;
}

// Crossings of zero per second on one side of interleaved stereo: twice the pitch.
double crossingsPerSecond(const std::vector<float>& stereo, int side) {
    // Zero counts as positive, so a sample exactly on zero is not counted twice. For a 440 Hz
    // tone, 24000 frames hold about 440 crossings, and 440 * 48000 / 24000 gives 880.
    int crossings = 0;
    for (std::size_t i = 2 + side; i < stereo.size(); i += 2) {
        crossings += (stereo[i - 2] < 0.0f) != (stereo[i] < 0.0f) ? 1 : 0;
    }
    return crossings * static_cast<double>(kRate) / static_cast<double>(stereo.size() / 2);
}

struct Format {
    const char* file;
    int format;
    int channels;
};

class SoundSourceFormatTest : public ::testing::TestWithParam<Format> {
protected:
    TempDir dir;
};

TEST_P(SoundSourceFormatTest, ReadsTheToneAsStereoAtItsRateAndLength) {
    const Format f = GetParam();
    const std::string path = dir.file(f.file);
    writeTestSound(path, 0.5, kRate, f.channels, f.format);

    std::string reason;
    const auto source = SoundSource::open(path, reason);
    ASSERT_NE(source, nullptr) << reason;
    EXPECT_EQ(source->rate(), kRate);
    // Half a second is 24000 frames; the 960 allowed either way leave room for the padding of
    // lossy codecs.
    EXPECT_NEAR(source->frames(), kRate / 2, kRate / 50);
    const auto samples = readAll(*source);
    EXPECT_NEAR(samples.size() / 2.0, kRate / 2.0, kRate / 50.0);
    float peak = 0.0f;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        peak = std::max(peak, std::abs(samples[i]));
        ASSERT_NEAR(samples[i], samples[i + 1], 0.02f) << "frame " << i / 2;
    }
    EXPECT_NEAR(peak, 0.5f, 0.05f);
    EXPECT_NEAR(crossingsPerSecond(samples, 0), 880.0, 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundSourceFormatTest,
    ::testing::Values(Format{"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2},
                      Format{"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
                      Format{"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2},
                      Format{"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2},
                      Format{"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
                      Format{"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2},
                      Format{"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
                      Format{"six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6},
                      Format{"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
                      Format{"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2},
                      Format{"tone.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 2},
                      Format{"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 2}));

TEST(SoundSourceTest, SeekGoesToTheFrameOfAWholeRead) {
    TempDir dir;
    for (const char* name : {"tone.wav", "tone.flac"}) {
        const std::string path = dir.file(name);
        writeTestSound(path, 0.5, kRate, 2,
                       (name[5] == 'w' ? SF_FORMAT_WAV : SF_FORMAT_FLAC) | SF_FORMAT_PCM_16);
        std::string reason;
        const auto source = SoundSource::open(path, reason);
        ASSERT_NE(source, nullptr) << reason;
        const auto whole = readAll(*source);
        // The full read left the source at its end, so this seeks backwards, to a frame that is no
        // multiple of readAll's 1000.
        ASSERT_TRUE(source->seek(12345));
        const auto rest = readAll(*source);
        EXPECT_EQ(rest, std::vector<float>(whole.begin() + 2 * 12345, whole.end())) << name;
    }
}

} // namespace
} // namespace drelvix
