#include "tests/support/TestWav.h"

#include <cmath>
#include <numbers>
#include <sndfile.h>
#include <stdexcept>
#include <vector>

namespace plenx::test {

void writeTestWav(const std::string& path, double seconds, int rate, int channels,
                  double amplitude) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * rate));
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    for (sf_count_t i = 0; i < frames; ++i) {
        const auto value = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) {
            samples[static_cast<std::size_t>(i * channels + c)] = value;
        }
    }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

} // namespace plenx::test
