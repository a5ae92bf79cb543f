#include "drelvix/play/Resampler.h"

#include "drelvix/shared/KaiserSinc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace drelvix {

namespace {

constexpr int kHalfWidth = ResamplerTables::kHalfWidth;
constexpr int kPhases = ResamplerTables::kPhases;
// Side lobes near -125 dB: with 96 taps the band from 0.918 to 1.081 of the
// input's Nyquist is the transition, so a 20 kHz tone's image in a 44.1 kHz
// file (1.093) is already in the stop band.
constexpr double kBeta = 12.9;
// The fraction's top bits choose the phase, the rest weigh its neighbour.
constexpr int kPhaseShift = 22;
static_assert(std::uint32_t{1} << (32 - kPhaseShift) == kPhases);
constexpr float kWeightUnit = 1.0f / static_cast<float>(std::uint32_t{1} << kPhaseShift);
constexpr std::uint32_t kWeightMask = (std::uint32_t{1} << kPhaseShift) - 1;
// Taps each side at the widest filter.
constexpr int kMaxReach = static_cast<int>(kHalfWidth * Resampler::kMaxRatio) + 1;

bool copies(SourcePosition pos, SourceStep step) DRELVIX_NONBLOCKING {
    return step.isUnity() && pos.fraction == 0;
}

// Taps each side of a position read at `step`.
int reach(SourceStep step) DRELVIX_NONBLOCKING {
    const double ratio = step.ratio();
    if (ratio <= 1.0) {
        return kHalfWidth;
    }
    return static_cast<int>(std::ceil(kHalfWidth * std::min(ratio, Resampler::kMaxRatio)));
}

// The caller's input: frames outside it are silence.
struct Input {
    const float* samples;
    std::int64_t first;
    std::int64_t count;

    // `frames` frames from `start` on, from the input itself where they all
    // lie in it, else copied into `spare` with silence around them.
    const float* frames(std::int64_t start, std::int64_t frames,
                        float* spare) const DRELVIX_NONBLOCKING {
        const std::int64_t from = start - first;
        if (from >= 0 && from + frames <= count) {
            return samples + 2 * from;
        }
        std::fill_n(spare, 2 * frames, 0.0f);
        const std::int64_t lo = std::max<std::int64_t>(from, 0);
        const std::int64_t hi = std::min(from + frames, count);
        if (lo < hi) {
            std::memcpy(spare + 2 * (lo - from), samples + 2 * lo,
                        static_cast<std::size_t>(2 * (hi - lo)) * sizeof(float));
        }
        return spare;
    }
};

// Machines with AVX2 and FMA (most since 2013) take the sums eight lanes at a
// time; the choice is made once, when the library loads.
#if defined(__x86_64__) && defined(__GNUC__)
#define DRELVIX_WIDE_CLONES [[gnu::target_clones("arch=x86-64-v3", "default")]]
#else
#define DRELVIX_WIDE_CLONES
#endif

// Four frames, left and right, read from wherever they lie.
using Lanes = float __attribute__((vector_size(32), aligned(alignof(float))));

// The sums of one frame's taps through phases `a` and `b` (left, right each).
// Summing both and weighing the results costs one step per frame, where
// weighing the taps costs one per tap.
DRELVIX_WIDE_CLONES
void sumPhases(const float* a, const float* b, const float* x,
               float (&sums)[4]) DRELVIX_NONBLOCKING {
    constexpr std::size_t kStride = 2 * sizeof(Lanes) / sizeof(float);
    static_assert(ResamplerTables::kPhaseLength % kStride == 0);
    Lanes a0{}, a1{}, b0{}, b1{};
    for (std::size_t k = 0; k < ResamplerTables::kPhaseLength; k += kStride) {
        const Lanes x0 = *reinterpret_cast<const Lanes*>(x + k);
        const Lanes x1 = *reinterpret_cast<const Lanes*>(x + k + kStride / 2);
        a0 += *reinterpret_cast<const Lanes*>(a + k) * x0;
        a1 += *reinterpret_cast<const Lanes*>(a + k + kStride / 2) * x1;
        b0 += *reinterpret_cast<const Lanes*>(b + k) * x0;
        b1 += *reinterpret_cast<const Lanes*>(b + k + kStride / 2) * x1;
    }
    const Lanes sa = a0 + a1;
    const Lanes sb = b0 + b1;
    sums[0] = (sa[0] + sa[2]) + (sa[4] + sa[6]);
    sums[1] = (sa[1] + sa[3]) + (sa[5] + sa[7]);
    sums[2] = (sb[0] + sb[2]) + (sb[4] + sb[6]);
    sums[3] = (sb[1] + sb[3]) + (sb[5] + sb[7]);
}

// At most one input frame per output frame: the prototype as it stands, its
// phases on either side of the position weighed linearly.
SourcePosition renderPhases(const ResamplerTables& tables, float* out, std::size_t frames,
                            SourcePosition pos, SourceStep step,
                            const Input& input) DRELVIX_NONBLOCKING {
    float spare[ResamplerTables::kPhaseLength];
    for (std::size_t n = 0; n < frames; ++n, pos = pos.advanced(step)) {
        const float* x = input.frames(pos.frame - kHalfWidth + 1, 2 * kHalfWidth, spare);
        const float* a = tables.phase(pos.fraction >> kPhaseShift);
        float sums[4];
        sumPhases(a, a + ResamplerTables::kPhaseLength, x, sums);
        const float w = static_cast<float>(pos.fraction & kWeightMask) * kWeightUnit;
        out[2 * n] = sums[0] + w * (sums[2] - sums[0]);
        out[2 * n + 1] = sums[1] + w * (sums[3] - sums[1]);
    }
    return pos;
}

// Faster: the prototype stretched by the ratio into a low-pass at the
// output's Nyquist, read along its curve at the taps' own offsets.
SourcePosition renderStretched(const ResamplerTables& tables, float* out, std::size_t frames,
                               SourcePosition pos, SourceStep step,
                               const Input& input) DRELVIX_NONBLOCKING {
    const double stretch = std::min(step.ratio(), Resampler::kMaxRatio);
    const int taps = reach(step);
    // Curve points per input frame, in 32.32 fixed point.
    const double perFrame = std::ldexp(kPhases / stretch, 32);
    const auto increment = static_cast<std::int64_t>(std::llround(perFrame));
    const auto gain = static_cast<float>(1.0 / stretch);
    constexpr float kUnit = 1.0f / 4294967296.0f;
    float spare[4 * kMaxReach];
    for (std::size_t n = 0; n < frames; ++n, pos = pos.advanced(step)) {
        const float* x = input.frames(pos.frame - taps + 1, 2 * taps, spare);
        const double offset = 1 - taps - std::ldexp(static_cast<double>(pos.fraction), -32);
        auto u = static_cast<std::int64_t>(std::llround(offset * perFrame));
        float left = 0.0f;
        float right = 0.0f;
        for (int k = 0; k < 2 * taps; ++k, u += increment) {
            const float* c = tables.curve(u >> 32);
            const float w = static_cast<float>(static_cast<std::uint32_t>(u)) * kUnit;
            const float tap = c[0] + w * (c[1] - c[0]);
            left += tap * x[2 * k];
            right += tap * x[2 * k + 1];
        }
        out[2 * n] = left * gain;
        out[2 * n + 1] = right * gain;
    }
    return pos;
}

} // namespace

std::shared_ptr<const ResamplerTables> ResamplerTables::shared() {
    static const auto tables = std::make_shared<const ResamplerTables>();
    return tables;
}

ResamplerTables::ResamplerTables()
    : phases_((kPhases + 1) * kPhaseLength), curve_(2 * kCurveCentre + 2) {
    for (std::size_t i = 0; i < curve_.size(); ++i) {
        const double t = static_cast<double>(static_cast<std::int64_t>(i) - kCurveCentre) / kPhases;
        curve_[i] = static_cast<float>(kaiserSinc(t, kHalfWidth, kBeta));
    }
    // Phase p holds the taps at j - p / kPhases for input frames j from the
    // position's frame on: points of the curve already made.
    for (std::size_t p = 0; p <= kPhases; ++p) {
        for (int k = 0; k < 2 * kHalfWidth; ++k) {
            const std::int64_t j = k - kHalfWidth + 1;
            const float tap = *curve(j * kPhases - static_cast<std::int64_t>(p));
            phases_[p * kPhaseLength + 2 * k] = tap;
            phases_[p * kPhaseLength + 2 * k + 1] = tap;
        }
    }
}

Resampler::Resampler() : tables_(ResamplerTables::shared()) {}

InputSpan Resampler::needs(SourcePosition pos, SourceStep step, std::size_t frames) {
    if (frames == 0) {
        return {pos.frame, 0};
    }
    if (copies(pos, step)) {
        return {pos.frame, frames};
    }
    const int taps = reach(step);
    const SourcePosition last = pos.advanced(step, frames - 1);
    const std::int64_t first = pos.frame - taps + 1;
    return {first, static_cast<std::size_t>(last.frame + taps - first + 1)};
}

SourcePosition Resampler::render(float* out, std::size_t frames, SourcePosition pos,
                                 SourceStep step, const float* in, std::int64_t inFirst,
                                 std::size_t inCount) const {
    const Input input{in, inFirst, static_cast<std::int64_t>(inCount)};
    if (copies(pos, step)) {
        const float* x = input.frames(pos.frame, static_cast<std::int64_t>(frames), out);
        if (x != out) {
            std::copy_n(x, 2 * frames, out);
        }
        return pos.advanced(step, frames);
    }
    if (step.ratio() <= 1.0) {
        return renderPhases(*tables_, out, frames, pos, step, input);
    }
    return renderStretched(*tables_, out, frames, pos, step, input);
}

} // namespace drelvix
