// Sound files for tests, written and read with libsndfile.
#pragma once

#include <string>
#include <vector>

namespace plenx::test {

// A sine tone of 440 Hz, 16-bit PCM WAV, the same on every channel.
void writeTestWav(const std::string& path, double seconds, int rate = 44100, int channels = 2,
                  double amplitude = 0.5);

// A stereo 16-bit PCM WAV whose left and right sides are sines of different pitch.
void writeStereoTestWav(const std::string& path, double seconds, int rate, double leftHz,
                        double rightHz, double amplitude = 0.5);

// The same in 32-bit float samples, free of 16-bit rounding, for measurements
// far below the tone.
void writeFloatStereoTestWav(const std::string& path, double seconds, int rate, double leftHz,
                             double rightHz, double amplitude = 0.5);

// The same tone of amplitude 0.5 in any format libsndfile writes (SF_FORMAT_* values).
void writeTestSound(const std::string& path, double seconds, int rate, int channels,
                    int sndfileFormat);

// Any interleaved samples, as 32-bit float WAV.
void writeFloatWav(const std::string& path, int rate, int channels,
                   const std::vector<float>& samples);

struct WavData {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples; // interleaved

    std::size_t frames() const { return channels > 0 ? samples.size() / channels : 0; }
    float at(std::size_t frame, int channel) const { return samples[frame * channels + channel]; }
};

// The whole file as float samples; throws when it cannot be read.
WavData readTestWav(const std::string& path);

} // namespace plenx::test
