// Rate conversion addressed by source position: a polyphase Kaiser-windowed
// sinc that reads the input frames it needs from a window the caller holds.
// Its whole running state is a position and a step, both the caller's, so a
// play can be rendered again from any position at any speed, and the output's
// thread needs no warm-up, history or buffer that grows.
//
// Tables are made on the caller's thread (the first Resampler made in the
// process makes them) and shared, read-only; render() runs on the output's
// thread and never allocates, locks or waits. Reading faster than one to one,
// it lays the filter out for the ratio in room each Resampler makes ahead (a
// cache: what it renders does not depend on it).
#pragma once

#include "drelvix/play/SourcePosition.h"
#include "drelvix/shared/Realtime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace drelvix {

// The filter, made once per process: one prototype low-pass at the input's
// Nyquist, sampled kPhases times per frame. Reading at up to one input frame
// per output frame it is used as it stands, phase by phase; reading faster it
// is stretched by the ratio into a low-pass at the output's Nyquist, its taps
// taken from its curve, kept kPoints times per frame.
class ResamplerTables {
public:
    // Taps each side of the position when reading at most one input frame
    // per output frame; reading faster, this many times the ratio.
    static constexpr int kHalfWidth = 44;
    static constexpr int kPhases = 1024;
    static constexpr int kPoints = 512;

    static std::shared_ptr<const ResamplerTables> shared();
    ResamplerTables();

    // The 2 * kHalfWidth taps for the position `phase / kPhases` past a frame,
    // each written twice (left, right), for input frames -kHalfWidth + 1 on.
    const float* phase(std::size_t phase) const DRELVIX_NONBLOCKING {
        return &phases_[phase * kPhaseLength];
    }
    // The prototype at `m / kPoints` frames from its centre, for |m| up to
    // (kHalfWidth + 4) * kPoints; zero past kHalfWidth.
    const float* curve(std::int64_t m) const DRELVIX_NONBLOCKING {
        return &curve_[static_cast<std::size_t>(m + kCurveCentre)];
    }

    std::size_t bytes() const { return (phases_.size() + curve_.size()) * sizeof(float); }

    static constexpr std::size_t kPhaseLength = 4 * kHalfWidth;

private:
    static constexpr std::int64_t kCurveCentre = std::int64_t{kHalfWidth + 4} * kPoints;
    std::vector<float> phases_;
    std::vector<float> curve_;
};

// Input frames [first, first + count).
struct InputSpan {
    std::int64_t first = 0;
    std::size_t count = 0;
};

class Resampler {
public:
    // Above this ratio the filter is no wider (the cost of an output frame is
    // bounded): the engine reads at most 100000 Hz on a 44100 Hz output.
    static constexpr double kMaxRatio = 2.5;

    // Caller's thread: takes the shared tables, making them the first time.
    Resampler();

    // The input frames that rendering `frames` frames from `pos` at `step`
    // reads, every tap included.
    static InputSpan needs(SourcePosition pos, SourceStep step,
                           std::size_t frames) DRELVIX_NONBLOCKING;

    // Writes `frames` stereo frames to `out`, read from `pos` on, moving by
    // `step` per frame, and returns the position after them. `in` holds the
    // interleaved input frames [inFirst, inFirst + inCount); frames outside
    // it read as silence. A step of one from a whole frame copies.
    // Reading faster than one to one, the first render at a ratio lays the
    // curve's taps out for it, in rows made room for here: one thread renders
    // through a Resampler at a time.
    SourcePosition render(float* out, std::size_t frames, SourcePosition pos, SourceStep step,
                          const float* in, std::int64_t inFirst,
                          std::size_t inCount) const DRELVIX_NONBLOCKING;

private:
    std::shared_ptr<const ResamplerTables> tables_;
    // The curve's taps for the points per frame last read at, a row per point.
    mutable std::vector<float> rows_;
    mutable int rowsPerFrame_ = 0;
};

} // namespace drelvix
