// Where a play is in its source, and how far it moves per output frame, in
// exact integer arithmetic: a position kept as a double loses the last bits of
// its step once it is past 2^23 frames (three minutes), one in 32.32 fixed
// point never does, however long the file.
#pragma once

#include "drelvix/shared/Realtime.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>

namespace drelvix {

// Input frames per output frame, in units of 2^-32 frame.
struct SourceStep {
    std::uint64_t value = std::uint64_t{1} << 32;

    static SourceStep fromRatio(double inputPerOutput) {
        return {static_cast<std::uint64_t>(std::llround(std::ldexp(inputPerOutput, 32)))};
    }
    double ratio() const DRELVIX_NONBLOCKING { return std::ldexp(static_cast<double>(value), -32); }
    bool isUnity() const DRELVIX_NONBLOCKING { return value == std::uint64_t{1} << 32; }
};

// An input frame and the fraction of the next one, in units of 2^-32 frame.
struct SourcePosition {
    std::int64_t frame = 0;
    std::uint32_t fraction = 0;

    static SourcePosition fromFrames(double frames) {
        const double whole = std::floor(frames);
        // A fraction that rounds up to a whole frame stays just below it.
        const double fraction = std::min(std::ldexp(frames - whole, 32), 4294967295.0);
        return {static_cast<std::int64_t>(whole), static_cast<std::uint32_t>(fraction)};
    }
    double toFrames() const DRELVIX_NONBLOCKING {
        return static_cast<double>(frame) + std::ldexp(static_cast<double>(fraction), -32);
    }

    // `count` steps on, exactly.
    SourcePosition advanced(SourceStep step, std::uint64_t count = 1) const DRELVIX_NONBLOCKING {
        const unsigned __int128 moved =
            static_cast<unsigned __int128>(step.value) * count + fraction;
        return {frame + static_cast<std::int64_t>(moved >> 32), static_cast<std::uint32_t>(moved)};
    }

    // From `from` to here, in frames: for reports and checks, not to move by.
    double framesSince(SourcePosition from) const DRELVIX_NONBLOCKING {
        return static_cast<double>(frame - from.frame) +
               std::ldexp(static_cast<double>(fraction) - static_cast<double>(from.fraction), -32);
    }

    auto operator<=>(const SourcePosition&) const = default;
};

} // namespace drelvix
