#include "drelvix/source/TruePeak.h"

#include "drelvix/shared/KaiserSinc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace drelvix {

namespace {

constexpr int kHistory = TruePeakMeter::kTaps - 1;
constexpr int kCentre = kHistory / 2;
constexpr double kBeta = 9.0;
// Frames are interpolated eight at a time, as two vectors of four.
constexpr int kLanes = 4;
constexpr int kVecs = 2;
constexpr std::size_t kGroup = kLanes * kVecs;
// Frames taken per pass; the lines hold this much and what one group reads
// past the last frame.
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kLine = kHistory + kBlock + kGroup;

using Vec = TruePeakMeter::Vec;
using Mask = int __attribute__((vector_size(16)));
constexpr Mask kLane = {0, 1, 2, 3};

// Cut off at the input's Nyquist frequency, the sinc's phase 0 is the sample
// itself; phases 1 to 3 lie a quarter, a half and three quarters of the way
// to the next sample. Each tap's coefficient for those three, copied across
// the four lanes: the lanes are four consecutive output frames.
constexpr int kBetween = TruePeakMeter::kPhases - 1;
struct Kernel {
    Vec taps[TruePeakMeter::kTaps][kBetween];
};

// Every phase sums to 1, so that a constant passes at its level.
Kernel design() {
    Kernel kernel{};
    for (int p = 0; p < kBetween; ++p) {
        double taps[TruePeakMeter::kTaps];
        double sum = 0.0;
        for (int i = 0; i < TruePeakMeter::kTaps; ++i) {
            const double t = (i - kCentre) - (p + 1.0) / TruePeakMeter::kPhases;
            taps[i] = kaiserSinc(t, TruePeakMeter::kTaps / 2.0, kBeta);
            sum += taps[i];
        }
        for (int i = 0; i < TruePeakMeter::kTaps; ++i) {
            kernel.taps[i][p] = Vec{} + static_cast<float>(taps[i] / sum);
        }
    }
    return kernel;
}

const Kernel& kernel() {
    static const Kernel designed = design();
    return designed;
}

Vec load(const float* at) {
    Vec v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

} // namespace

TruePeakMeter::TruePeakMeter(int channels)
    : channels_(channels), lines_(static_cast<std::size_t>(channels) * kLine) {}

void TruePeakMeter::add(const float* frames, std::size_t count) {
    take(frames, count, true);
}

void TruePeakMeter::prime(const float* frames, std::size_t count) {
    take(frames, count, false);
}

double TruePeakMeter::peak() const {
    const Vec top = high_ > -low_ ? high_ : -low_;
    return std::max({top[0], top[1], top[2], top[3]});
}

void TruePeakMeter::take(const float* frames, std::size_t count, bool measured) {
    const auto channels = static_cast<std::size_t>(channels_);
    while (count > 0) {
        const std::size_t piece = std::min(count, kBlock);
        for (std::size_t c = 0; c < channels; ++c) {
            float* line = lines_.data() + c * kLine;
            for (std::size_t i = 0; i < piece; ++i) {
                line[kHistory + i] = frames[i * channels + c];
            }
            if (measured) {
                measure(line, piece);
            }
            std::copy_n(line + piece, kHistory, line);
        }
        frames += piece * channels;
        count -= piece;
    }
}

// For the line's frame n + 31, the newest, the group's lane holds that sample
// and the points between frames n + 15 and n + 16, interpolated from frames n
// to n + 31: each sample is measured as it comes, the points between two
// samples 16 frames later (the last 16 frames' are left out). Lanes past
// `count` read stale frames and are left out.
void TruePeakMeter::measure(const float* line, std::size_t count) {
    const Kernel& k = kernel();
    Vec high = high_;
    Vec low = low_;
    for (std::size_t n = 0; n < count; n += kGroup) {
        Vec sums[kPhases][kVecs] = {};
        for (int i = 0; i < kTaps; ++i) {
#pragma GCC unroll 2
            for (int v = 0; v < kVecs; ++v) {
                const Vec x = load(line + n + v * kLanes + i);
#pragma GCC unroll 3
                for (int p = 0; p < kBetween; ++p) {
                    sums[p][v] += k.taps[i][p] * x;
                }
            }
        }
        const int left = static_cast<int>(std::min(count - n, kGroup));
        for (int v = 0; v < kVecs; ++v) {
            sums[kBetween][v] = load(line + n + v * kLanes + kHistory);
            const Mask kept = kLane + v * kLanes < left;
            for (const auto& phase : sums) {
                const Vec s = kept ? phase[v] : Vec{};
                high = s > high ? s : high;
                low = s < low ? s : low;
            }
        }
    }
    high_ = high;
    low_ = low;
}

} // namespace drelvix
