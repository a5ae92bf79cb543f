#include "drelvix/play/Resampler.h"

#include "drelvix/shared/Assert.h"
#include "drelvix/shared/KaiserSinc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace drelvix {

namespace {

constexpr int kHalfWidth = ResamplerTables::kHalfWidth;
constexpr int kPhases = ResamplerTables::kPhases;
constexpr int kPoints = ResamplerTables::kPoints;
// Side lobes near -115 dB: with 88 taps the band from 0.915 to 1.085 of the
// input's Nyquist is the transition, so a 20 kHz tone (0.907 of 22.05 kHz)
// is still passed and its image (1.093) is already in the stop band.
constexpr double kBeta = 11.7;
// The fraction's top bits choose the phase, the rest weigh its neighbour.
constexpr int kPhaseShift = 22;
static_assert(std::uint32_t{1} << (32 - kPhaseShift) == kPhases);
constexpr float kWeightUnit = 1.0f / static_cast<float>(std::uint32_t{1} << kPhaseShift);
constexpr std::uint32_t kWeightMask = (std::uint32_t{1} << kPhaseShift) - 1;
// Taps each side when reading faster come in fours, so that the sums run on
// whole lanes: at most this many.
constexpr int kReachStep = 4;
constexpr int kMaxReach =
    (static_cast<int>(kHalfWidth * Resampler::kMaxRatio) + kReachStep) / kReachStep * kReachStep;

bool copies(SourcePosition pos, SourceStep step) DRELVIX_NONBLOCKING {
    return step.isUnity() && pos.fraction == 0;
}

// Reading faster than one to one, the curve's points per input frame: a whole
// number, so that every tap of a frame falls at the same place between two
// points. The cutoff moves by 0.25% at the most.
int pointsPerFrame(SourceStep step) DRELVIX_NONBLOCKING {
    return static_cast<int>(std::lround(kPoints / std::min(step.ratio(), Resampler::kMaxRatio)));
}

// Taps each side of a position, reading faster with `perFrame` points per frame.
int reachAt(int perFrame) DRELVIX_NONBLOCKING {
    const int least = (kHalfWidth * kPoints + perFrame - 1) / perFrame;
    return (least + kReachStep - 1) / kReachStep * kReachStep;
}

// Taps each side of a position read at `step`.
int reach(SourceStep step) DRELVIX_NONBLOCKING {
    return step.ratio() <= 1.0 ? kHalfWidth : reachAt(pointsPerFrame(step));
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

// Four frames, left and right.
using Lanes = float __attribute__((vector_size(32)));

// Sums `length` interleaved values of `x` weighed by those of `a`, then of
// `b`: left into sums[0] and sums[2], right into sums[1] and sums[3]. `length`
// is a multiple of kStride. Eight sums run at once, so that each waits for
// none before it. Inlined, to be built for each machine below.
constexpr std::size_t kStride = 2 * sizeof(Lanes) / sizeof(float);
[[gnu::always_inline]] inline void weighPair(const float* a, const float* b, const float* x,
                                             std::size_t length,
                                             float (&sums)[4]) DRELVIX_NONBLOCKING {
    Lanes acc[8] = {};
    const auto weigh = [&](std::size_t k, Lanes* s) DRELVIX_NONBLOCKING {
        // Copied, not cast: nothing here is aligned to the lanes.
        Lanes x0, x1, a0, a1, b0, b1;
        std::memcpy(&x0, x + k, sizeof x0);
        std::memcpy(&x1, x + k + kStride / 2, sizeof x1);
        std::memcpy(&a0, a + k, sizeof a0);
        std::memcpy(&a1, a + k + kStride / 2, sizeof a1);
        std::memcpy(&b0, b + k, sizeof b0);
        std::memcpy(&b1, b + k + kStride / 2, sizeof b1);
        s[0] += a0 * x0;
        s[1] += a1 * x1;
        s[2] += b0 * x0;
        s[3] += b1 * x1;
    };
    std::size_t k = 0;
    for (; k + 2 * kStride <= length; k += 2 * kStride) {
        weigh(k, acc);
        weigh(k + kStride, acc + 4);
    }
    if (k < length) {
        weigh(k, acc);
    }
    const Lanes sa = (acc[0] + acc[1]) + (acc[4] + acc[5]);
    const Lanes sb = (acc[2] + acc[3]) + (acc[6] + acc[7]);
    sums[0] = (sa[0] + sa[2]) + (sa[4] + sa[6]);
    sums[1] = (sa[1] + sa[3]) + (sa[5] + sa[7]);
    sums[2] = (sb[0] + sb[2]) + (sb[4] + sb[6]);
    sums[3] = (sb[1] + sb[3]) + (sb[5] + sb[7]);
}

// At most one input frame per output frame: the prototype as it stands, the
// sums through its phases on either side of the position weighed linearly
// (one step per frame, where weighing the taps would take one per tap).
DRELVIX_WIDE_CLONES
SourcePosition renderPhases(const ResamplerTables& tables, float* out, std::size_t frames,
                            SourcePosition pos, SourceStep step,
                            const Input& input) DRELVIX_NONBLOCKING {
    static_assert(ResamplerTables::kPhaseLength % kStride == 0);
    float spare[ResamplerTables::kPhaseLength];
    for (std::size_t n = 0; n < frames; ++n, pos = pos.advanced(step)) {
        const float* x = input.frames(pos.frame - kHalfWidth + 1, 2 * kHalfWidth, spare);
        const float* a = tables.phase(pos.fraction >> kPhaseShift);
        float sums[4];
        weighPair(a, a + ResamplerTables::kPhaseLength, x, ResamplerTables::kPhaseLength, sums);
        const float w = static_cast<float>(pos.fraction & kWeightMask) * kWeightUnit;
        out[2 * n] = sums[0] + w * (sums[2] - sums[0]);
        out[2 * n + 1] = sums[1] + w * (sums[3] - sums[1]);
    }
    return pos;
}

// Faster: the prototype stretched by the ratio into a low-pass at the
// output's Nyquist, its taps every `perFrame` points along its curve. Row q
// of `rows` holds the taps of a position q / perFrame past a frame, each
// twice (left, right), for input frames 1 - taps on; the sums through the
// rows on either side of the position are weighed linearly, as the phases
// are reading slower.
DRELVIX_WIDE_CLONES
SourcePosition renderStretched(const float* rows, int perFrame, float* out, std::size_t frames,
                               SourcePosition pos, SourceStep step,
                               const Input& input) DRELVIX_NONBLOCKING {
    const int taps = reachAt(perFrame);
    DRELVIX_ASSERT(taps <= kMaxReach);
    const auto length = static_cast<std::size_t>(4 * taps);
    const float gain = static_cast<float>(perFrame) / kPoints;
    constexpr float kUnit = 1.0f / 4294967296.0f;
    float spare[4 * kMaxReach];
    for (std::size_t n = 0; n < frames; ++n, pos = pos.advanced(step)) {
        const float* x = input.frames(pos.frame - taps + 1, 2 * taps, spare);
        // The fraction in points of the curve, in 32.32 fixed point.
        const std::uint64_t along =
            std::uint64_t{pos.fraction} * static_cast<std::uint64_t>(perFrame);
        const float* a = rows + (along >> 32) * length;
        const float w = static_cast<float>(static_cast<std::uint32_t>(along)) * kUnit;
        float sums[4];
        weighPair(a, a + length, x, length, sums);
        out[2 * n] = (sums[0] + w * (sums[2] - sums[0])) * gain;
        out[2 * n + 1] = (sums[1] + w * (sums[3] - sums[1])) * gain;
    }
    return pos;
}

// The floats that rows for `perFrame` points per frame take: perFrame + 1 rows.
std::size_t rowsSize(int perFrame) {
    return static_cast<std::size_t>(perFrame + 1) * static_cast<std::size_t>(4 * reachAt(perFrame));
}

} // namespace

std::shared_ptr<const ResamplerTables> ResamplerTables::shared() {
    static const auto tables = std::make_shared<const ResamplerTables>();
    return tables;
}

ResamplerTables::ResamplerTables()
    : phases_((kPhases + 1) * kPhaseLength), curve_(2 * kCurveCentre + 1) {
    // The prototype kPhases times per frame, one side of it: symmetric.
    static_assert(kPhases % kPoints == 0);
    constexpr std::int64_t kEnd = std::int64_t{kHalfWidth + 4} * kPhases;
    std::vector<float> side(kEnd + 1);
    for (std::int64_t m = 0; m <= kEnd; ++m) {
        side[m] =
            static_cast<float>(kaiserSinc(static_cast<double>(m) / kPhases, kHalfWidth, kBeta));
    }
    const auto at = [&](std::int64_t m) { return side[static_cast<std::size_t>(std::abs(m))]; };
    for (std::int64_t m = -kCurveCentre; m <= kCurveCentre; ++m) {
        curve_[static_cast<std::size_t>(m + kCurveCentre)] = at(m * (kPhases / kPoints));
    }
    // Phase p holds the taps at j - p / kPhases for input frames j from the
    // position's frame on.
    for (std::size_t p = 0; p <= kPhases; ++p) {
        for (int k = 0; k < 2 * kHalfWidth; ++k) {
            const std::int64_t j = k - kHalfWidth + 1;
            const float tap = at(j * kPhases - static_cast<std::int64_t>(p));
            phases_[p * kPhaseLength + 2 * k] = tap;
            phases_[p * kPhaseLength + 2 * k + 1] = tap;
        }
    }
}

Resampler::Resampler() : tables_(ResamplerTables::shared()) {
    std::size_t most = 0;
    for (int perFrame = pointsPerFrame(SourceStep::fromRatio(kMaxRatio)); perFrame <= kPoints;
         ++perFrame) {
        most = std::max(most, rowsSize(perFrame));
    }
    rows_.resize(most);
}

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
    const int perFrame = pointsPerFrame(step);
    if (perFrame != rowsPerFrame_) {
        // Once per ratio: the taps of every point between two frames, in a row.
        const int taps = reachAt(perFrame);
        float* row = rows_.data();
        for (std::int64_t q = 0; q <= perFrame; ++q) {
            for (std::int64_t k = 0; k < 2 * taps; ++k, row += 2) {
                row[0] = row[1] = *tables_->curve((1 - taps + k) * perFrame - q);
            }
        }
        rowsPerFrame_ = perFrame;
    }
    return renderStretched(rows_.data(), perFrame, out, frames, pos, step, input);
}

} // namespace drelvix
