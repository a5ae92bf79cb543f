/*
 * Generates sine files and writes or reads raw float samples through libsndfile. The tone writers
 * all end in writeSines, differing only in the pitch per channel, the amplitude and the sample
 * format. Samples are interleaved throughout, and libsndfile converts between float and the file's
 * own format. A file that cannot be opened raises std::runtime_error.
 */
#include "tests/support/TestWav.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sndfile.h>
#include <stdexcept>

namespace plenx::test {

namespace {

// The caller owns the returned handle and must pass it to sf_close, which also completes the file.
SNDFILE* openForWriting(const std::string& path, int rate, int channels, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // With no handle to ask, sf_strerror(nullptr) gives the reason for the latest failed open.
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    return file;
}

// The size of channelHz sets the channel count, one frequency per channel in order.
void writeSines(const std::string& path, double seconds, int rate,
                const std::vector<double>& channelHz, double amplitude,
                int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    const auto channels = static_cast<int>(channelHz.size());
    SNDFILE* file = openForWriting(path, rate, channels, format);
    // Written in chunks, so that an hour of sound needs no hour of memory.
    constexpr sf_count_t kChunk = 65536;
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * rate));
    // The buffer is sized for a full chunk and reused; for stereo it holds 65536 * 2 = 131072
    // floats.
    std::vector<float> samples(static_cast<std::size_t>(kChunk * channels));
    for (sf_count_t start = 0; start < frames; start += kChunk) {
        // The last chunk may be shorter: 100000 frames are written as 65536 and then 34464.
        const sf_count_t n = std::min(kChunk, frames - start);
        for (sf_count_t i = 0; i < n; ++i) {
            // Time counts from the start of the file, not of the chunk, so the sine runs on
            // without a phase jump at chunk borders.
            const double t = static_cast<double>(start + i) / rate;
            for (int c = 0; c < channels; ++c) {
                samples[static_cast<std::size_t>(i * channels + c)] = static_cast<float>(
                    amplitude * std::sin(2.0 * std::numbers::pi * channelHz[c] * t));
            }
        }
        sf_writef_float(file, samples.data(), n);
    }
    sf_close(file);
}

} // namespace

void writeTestWav(const std::string& path, double seconds, int rate, int channels,
                  double amplitude) {
    writeSines(path, seconds, rate, std::vector<double>(static_cast<std::size_t>(channels), 440.0),
               amplitude);
}

void writeStereoTestWav(const std::string& path, double seconds, int rate, double leftHz,
                        double rightHz, double amplitude) {
    writeSines(path, seconds, rate, {leftHz, rightHz}, amplitude);
}

void writeFloatStereoTestWav(const std::string& path, double seconds, int rate, double leftHz,
                             double rightHz, double amplitude) {
    writeSines(path, seconds, rate, {leftHz, rightHz}, amplitude, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
}

void writeTestSound(const std::string& path, double seconds, int rate, int channels,
                    int sndfileFormat) {
    writeSines(path, seconds, rate, std::vector<double>(static_cast<std::size_t>(channels), 440.0),
               0.5, sndfileFormat);
}

void writeFloatWav(const std::string& path, int rate, int channels,
                   const std::vector<float>& samples) {
    SNDFILE* file = openForWriting(path, rate, channels, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // libsndfile counts frames here, not single values: 6 stereo samples make 3 frames. channels
    // must not be zero, and a last incomplete frame is dropped by the division.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(file);
}

WavData readTestWav(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    WavData data;
    data.rate = info.samplerate;
    data.channels = info.channels;
    data.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, data.samples.data(), info.frames);
    // Shrinks the buffer to the frames actually decoded, in case fewer arrive than the header
    // announced.
    data.samples.resize(static_cast<std::size_t>(got * info.channels));
    sf_close(file);
    return data;
}

} // namespace plenx::test
