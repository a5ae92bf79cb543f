/*
 * Masks growing positions into one array and hands frames over through two counters: commit's
 * release store shows the reader finished samples, and release's store shows the writer room it
 * may overwrite.
 */
#include "drelvix/source/FrameRing.h"

#include "drelvix/shared/Assert.h"

#include <algorithm>
#include <bit>

namespace drelvix {

// Two floats per frame: 5 frames asked for give 8, with 16 samples and mask 7.
FrameRing::FrameRing(std::size_t minFrames)
    : samples_(2 * std::bit_ceil(std::max<std::size_t>(minFrames, 2))),
      mask_(std::bit_ceil(std::max<std::size_t>(minFrames, 2)) - 1) {}

float* FrameRing::writeSpan(std::size_t wanted, std::size_t& frames) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t free = capacity() - (w - read_.load(std::memory_order_acquire));
    const std::size_t at = w & mask_;
    // Stops at the array's end: capacity 8, written 14 and read 9 leave 3 free, but only 2 fit
    // from slot 6.
    frames = std::min({wanted, static_cast<std::size_t>(free), capacity() - at});
    return &samples_[2 * at];
}

void FrameRing::commit(std::size_t frames) {
    written_.store(written_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
}

const float* FrameRing::at(std::uint64_t position, std::size_t wanted, std::size_t& frames) const {
    const std::uint64_t filled = written_.load(std::memory_order_acquire);
    const std::size_t at = position & mask_;
    frames = 0;
    if (position >= read_.load(std::memory_order_relaxed) && position < filled) {
        frames = static_cast<std::size_t>(
            std::min<std::uint64_t>({wanted, filled - position, capacity() - at}));
    }
    return &samples_[2 * at];
}

void FrameRing::release(std::uint64_t position) {
    DRELVIX_ASSERT(position <= written_.load(std::memory_order_acquire));
    // Moving back would reclaim frames the producer may have overwritten.
    if (position > read_.load(std::memory_order_relaxed)) {
        read_.store(position, std::memory_order_release);
    }
}

} // namespace drelvix
