#include "drelvix/source/Loudness.h"

#include "drelvix/shared/ErrorLine.h"
#include "drelvix/source/SoundSource.h"
#include "drelvix/source/TruePeak.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ebur128.h>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace drelvix {

namespace {

constexpr std::int64_t kChunkFrames = 4096;
// Shorter stretches are not worth a thread of their own.
constexpr std::int64_t kShortestStretchSeconds = 20;
constexpr int kChannels = 2;
// The lowest nice value: whenever a play's output at normal priority and a
// measurement both want a processor, the output is served first.
constexpr int kMeasuringNice = 19;

// Once per process and value, however many buffers read the setting.
void reportBadSetting(std::string_view name, std::string_view text, std::string_view range,
                      std::string_view outcome) {
    static std::mutex mutex;
    static std::set<std::string> said;
    const std::string line = std::string(name) + " \"" + escapeControlBytes(text) + "\" is not " +
                             std::string(range) + ", " + std::string(outcome);
    std::lock_guard lock(mutex);
    if (said.insert(line).second) {
        writeErrorLine(line);
    }
}

std::optional<double> parseNumber(std::string_view text, double lowest, double highest) {
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() ||
        !(value >= lowest && value <= highest)) {
        return std::nullopt;
    }
    return value;
}

// A setting beside the target: its value, else (a bad one said once) `fallback`.
double parseOr(const char* text, std::string_view name, double lowest, double highest,
               std::string_view range, double fallback) {
    const std::string_view given = text != nullptr ? text : "";
    if (given.empty()) {
        return fallback;
    }
    if (const auto value = parseNumber(given, lowest, highest)) {
        return *value;
    }
    char number[16];
    const auto end = std::to_chars(number, number + sizeof number, fallback).ptr;
    reportBadSetting(name, given, range, "using " + std::string(number, end));
    return fallback;
}

struct StateDeleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using State = std::unique_ptr<ebur128_state, StateDeleter>;

// ebur128_init writes the library's shared constants: one at a time. A mono
// file plays on both sides: one channel counted twice is the same loudness,
// measured in half the time. The true peak is TruePeakMeter's: the library's
// interpolator is costly and reads full-band material up to 1 dB low.
State makeState(int rate, bool mono) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    State state(ebur128_init(mono ? 1 : kChannels, static_cast<unsigned long>(rate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA));
    if (state != nullptr && mono) {
        ebur128_set_channel(state.get(), 0, EBUR128_DUAL_MONO);
    }
    return state;
}

// One stretch of the file, [from, to) in frames (to < 0: the end of the file),
// whose own share starts at `share`: the frames before it are there for the
// filters and are measured by the stretch before.
struct Stretch {
    std::int64_t from = 0;
    std::int64_t share = 0;
    std::int64_t to = -1;
    State state;
    double peak = 0.0; // linear
    std::string failure;
};

void measureStretch(const std::string& path, Stretch& stretch, const std::stop_token& stop) {
    auto source = SoundSource::open(path, stretch.failure);
    if (source == nullptr) {
        return;
    }
    if (!source->seek(stretch.from)) {
        stretch.failure = "cannot decode the sound";
        return;
    }
    const auto channels = static_cast<int>(stretch.state->channels);
    TruePeakMeter meter(channels);
    std::vector<float> frames(static_cast<std::size_t>(kChannels * kChunkFrames));
    for (std::int64_t at = stretch.from; stretch.to < 0 || at < stretch.to;) {
        if (stop.stop_requested()) {
            stretch.failure = "stopped";
            return;
        }
        const std::int64_t wanted =
            stretch.to < 0 ? kChunkFrames : std::min(kChunkFrames, stretch.to - at);
        const std::int64_t got = source->read(frames.data(), wanted);
        if (got <= 0) {
            break;
        }
        if (channels == 1) {
            for (std::int64_t i = 0; i < got; ++i) {
                frames[static_cast<std::size_t>(i)] = frames[static_cast<std::size_t>(2 * i)];
            }
        }
        ebur128_add_frames_float(stretch.state.get(), frames.data(), static_cast<std::size_t>(got));
        const auto early =
            static_cast<std::size_t>(std::clamp<std::int64_t>(stretch.share - at, 0, got));
        meter.prime(frames.data(), early);
        meter.add(frames.data() + early * static_cast<std::size_t>(channels),
                  static_cast<std::size_t>(got) - early);
        at += got;
    }
    if (stretch.to < 0) {
        // The sound ends into silence, as it starts from it: the points
        // between its last frames are measured too.
        const std::vector<float> after(
            static_cast<std::size_t>(channels * TruePeakMeter::kTaps / 2), 0.0f);
        meter.add(after.data(), TruePeakMeter::kTaps / 2);
    }
    stretch.peak = meter.peak();
}

// The gating blocks are 400 ms long and start every 100 ms. Every stretch but
// the first starts 300 ms before its own share of the file, so that its first
// block is the one that ends 100 ms into that share, and the blocks of all stretches together
// are those of the whole file, each once. Only the K-filters start afresh there; the
// true-peak interpolator has its history by then and measures from the share on.
std::vector<Stretch> cutIntoStretches(std::int64_t frames, int rate, unsigned threads) {
    const std::int64_t hop = (rate + 5) / 10; // the meter's own 100 ms
    const std::int64_t parts = std::clamp<std::int64_t>(frames / (kShortestStretchSeconds * rate),
                                                        1, std::max(1u, threads));
    std::vector<Stretch> stretches(static_cast<std::size_t>(parts));
    for (std::int64_t k = 0; k < parts; ++k) {
        Stretch& s = stretches[static_cast<std::size_t>(k)];
        const std::int64_t start = frames * k / parts / hop * hop;
        s.share = start;
        s.from = std::max<std::int64_t>(0, start - 3 * hop);
        s.to = k + 1 < parts ? frames * (k + 1) / parts / hop * hop : -1;
    }
    return stretches;
}

} // namespace

std::optional<LoudnessSetting> LoudnessSetting::fromEnvironment() {
    return parse(std::getenv("DRELVIX_LOUDNESS"), std::getenv("DRELVIX_TRUE_PEAK"),
                 std::getenv("DRELVIX_LOUDNESS_MAX_GAIN"));
}

std::optional<LoudnessSetting> LoudnessSetting::parse(const char* target, const char* ceiling,
                                                      const char* maxGain) {
    const std::string_view targetText = target != nullptr ? target : "";
    if (targetText.empty()) {
        return std::nullopt;
    }
    const auto lufs = parseNumber(targetText, kLowestTarget, kHighestTarget);
    if (!lufs) {
        reportBadSetting("DRELVIX_LOUDNESS", targetText, "a target from -70 to 0 LUFS",
                         "normalisation stays off");
        return std::nullopt;
    }
    return LoudnessSetting{*lufs,
                           parseOr(ceiling, "DRELVIX_TRUE_PEAK", kLowestCeiling, kHighestCeiling,
                                   "a ceiling from -20 to 0 dBTP", kDefaultCeiling),
                           parseOr(maxGain, "DRELVIX_LOUDNESS_MAX_GAIN", 0.0, kHighestMaxGain,
                                   "a gain from 0 to 70 dB", kDefaultMaxGain)};
}

bool LoudnessMeasure::gated() const {
    return std::isfinite(integrated);
}

std::optional<LoudnessMeasure> measureLoudness(const std::string& path, unsigned threads,
                                               std::stop_token stop, std::string& reason) {
    const auto source = SoundSource::open(path, reason);
    if (source == nullptr) {
        return std::nullopt;
    }
    std::vector<Stretch> stretches = cutIntoStretches(source->frames(), source->rate(), threads);
    for (Stretch& s : stretches) {
        s.state = makeState(source->rate(), source->channels() == 1);
        if (s.state == nullptr) {
            reason = "cannot measure at this sample rate";
            return std::nullopt;
        }
    }
    {
        // A thread cannot take its priority back: the caller's keeps its own.
        std::vector<std::jthread> measuring;
        for (Stretch& stretch : stretches) {
            measuring.emplace_back([&path, &stretch, stop] {
                ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kMeasuringNice);
                measureStretch(path, stretch, stop);
            });
        }
    }
    std::vector<ebur128_state*> states;
    double peak = 0.0;
    for (Stretch& s : stretches) {
        if (!s.failure.empty()) {
            reason = s.failure;
            return std::nullopt;
        }
        states.push_back(s.state.get());
        peak = std::max(peak, s.peak);
    }
    LoudnessMeasure measure;
    ebur128_loudness_global_multiple(states.data(), states.size(), &measure.integrated);
    if (ebur128_loudness_range_multiple(states.data(), states.size(), &measure.range) !=
        EBUR128_SUCCESS) {
        measure.range = 0.0;
    }
    measure.truePeak = 20.0 * std::log10(peak);
    return measure;
}

double loudnessGainDb(const LoudnessSetting& setting, const LoudnessMeasure& measure) {
    if (!measure.gated()) {
        return 0.0;
    }
    return std::min(
        {setting.target - measure.integrated, setting.ceiling - measure.truePeak, setting.maxGain});
}

// Free of the locale, which a Qt program takes from the environment.
std::string formatFigure(double value, const char* unit, bool signedValue) {
    if (std::abs(value) < 0.005) {
        value = 0.0; // no "-0.00"
    }
    char text[32];
    const auto end =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
    const std::string figure(text, end);
    return (signedValue && value >= 0.0 ? "+" : "") + figure + " " + unit;
}

} // namespace drelvix
