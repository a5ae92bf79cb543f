// EBU R 128 normalisation: its two settings, the measurement of a whole file
// (libebur128 for loudness and range, TruePeakMeter for the true peak), and
// the fixed gain a play gets from them.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace drelvix {

// DRELVIX_LOUDNESS (the target, LUFS), DRELVIX_TRUE_PEAK (the ceiling, dBTP)
// and DRELVIX_LOUDNESS_MAX_GAIN (the most a file is raised, dB).
struct LoudnessSetting {
    static constexpr double kLowestTarget = -70.0; // the meter's absolute gate
    static constexpr double kHighestTarget = 0.0;
    static constexpr double kLowestCeiling = -20.0;
    static constexpr double kHighestCeiling = 0.0;
    static constexpr double kDefaultCeiling = -1.0;
    static constexpr double kHighestMaxGain = 70.0; // from the gate to full scale
    static constexpr double kDefaultMaxGain = 20.0;

    // Nothing when normalisation is off. A bad value is said once on standard
    // error: a bad target leaves normalisation off, a bad ceiling or most gain
    // its default.
    static std::optional<LoudnessSetting> fromEnvironment();
    static std::optional<LoudnessSetting> parse(const char* target, const char* ceiling,
                                                const char* maxGain = nullptr);

    double target = 0.0;
    double ceiling = kDefaultCeiling;
    double maxGain = kDefaultMaxGain;
};

struct LoudnessMeasure {
    double integrated = 0.0; // LUFS; -inf when silent or too short to gate
    double range = 0.0;      // LU
    double truePeak = 0.0;   // dBTP; -inf for digital silence

    bool gated() const;
};

// Measures the whole file as the engine plays it: its first two channels, a
// mono file on both sides. A long file is cut into up to `threads` stretches
// measured side by side, each on a thread of its own at the lowest priority,
// so that measuring never takes time from a play. Nothing, with the reason,
// when the file cannot be read or `stop` was asked for.
std::optional<LoudnessMeasure> measureLoudness(const std::string& path, unsigned threads,
                                               std::stop_token stop, std::string& reason);

// Target minus loudness, lowered so that the true peak stays at or under the
// ceiling and a quiet file is raised no more than the most gain (hiss is not
// brought up to programme level); 0 for a file that cannot be gated.
double loudnessGainDb(const LoudnessSetting& setting, const LoudnessMeasure& measure);

// "-18.30 LUFS", "-0.52 dBTP", "+4.70 dB": the figures as the trace and the
// measuring tool write them.
std::string formatFigure(double value, const char* unit, bool signedValue = false);

} // namespace drelvix
