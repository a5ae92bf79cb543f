// plenx-gensound KIND PATH [seconds]: writes one of the demo's sounds as a
// 44.1 kHz stereo 16-bit WAV.
//   tone    440 Hz on both sides (5 s)
//   sweep   a rising sweep from 50 Hz to 12 kHz (10 s)
//   stereo  440 Hz on the left, a 660 Hz beat on the right (5 s)
//   long    a tone that climbs a step every ten seconds (300 s)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <numbers>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kLevel = 0.5;
constexpr double kEdgeSeconds = 0.01; // fade in and out, so the sound starts without a click
constexpr sf_count_t kChunk = 4096;

// The phase of each side advances by its pitch at time t of a sound of `total` seconds.
using Pitch = std::function<double(int side, double t, double total)>;

struct Kind {
    double seconds;
    Pitch pitch;
    std::function<double(int side, double t)> gate = [](int, double) { return 1.0; };
};

const std::map<std::string, Kind>& kinds() {
    static const std::map<std::string, Kind> all = {
        {"tone", {5.0, [](int, double, double) { return 440.0; }}},
        {"sweep",
         {10.0, [](int, double t, double total) { return 50.0 * std::pow(240.0, t / total); }}},
        {"stereo",
         {5.0, [](int side, double, double) { return side == 0 ? 440.0 : 660.0; },
          [](int side, double t) { return side == 0 || std::fmod(t, 0.5) < 0.25 ? 1.0 : 0.0; }}},
        {"long",
         {300.0,
          [](int, double t, double) {
              return 220.0 * std::pow(2.0, std::fmod(std::floor(t / 10.0), 24.0) / 12.0);
          }}},
    };
    return all;
}

int usage() {
    std::fprintf(stderr, "usage: plenx-gensound tone|sweep|stereo|long PATH [seconds]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || kinds().count(argv[1]) == 0) {
        return usage();
    }
    const Kind& kind = kinds().at(argv[1]);
    const double seconds = argc == 4 ? std::atof(argv[3]) : kind.seconds;
    if (!(seconds > 0.0)) {
        return usage();
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(argv[2], SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "plenx-gensound: cannot write %s: %s\n", argv[2],
                     sf_strerror(nullptr));
        return 1;
    }
    const auto frames = static_cast<sf_count_t>(std::llround(seconds * kRate));
    std::vector<float> chunk(2 * kChunk);
    double phase[2] = {0.0, 0.0};
    for (sf_count_t start = 0; start < frames; start += kChunk) {
        const sf_count_t n = std::min(kChunk, frames - start);
        for (sf_count_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(start + i) / kRate;
            const double edge = std::min({1.0, t / kEdgeSeconds, (seconds - t) / kEdgeSeconds});
            for (int side = 0; side < 2; ++side) {
                chunk[2 * i + side] =
                    static_cast<float>(kLevel * edge * kind.gate(side, t) * std::sin(phase[side]));
                phase[side] = std::fmod(phase[side] + 2.0 * std::numbers::pi *
                                                          kind.pitch(side, t, seconds) / kRate,
                                        2.0 * std::numbers::pi);
            }
        }
        sf_writef_float(file, chunk.data(), n);
    }
    sf_close(file);
    return 0;
}
