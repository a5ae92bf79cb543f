// A single-producer single-consumer ring of stereo float frames. The worker
// writes, the output's side reads; neither side locks or allocates. The two
// counters only grow, so a position in the stream names a frame unambiguously.
// The reader reads by position and keeps what it may read again (a queued
// output renders again from frames it has read) until it releases it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace drelvix {

class FrameRing {
public:
    // The capacity is rounded up to a power of two.
    explicit FrameRing(std::size_t minFrames);

    std::size_t capacity() const { return mask_ + 1; }

    // Producer side.
    std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }
    std::uint64_t readCount() const { return read_.load(std::memory_order_acquire); }
    // Free contiguous room at the write position, at most `wanted` frames.
    float* writeSpan(std::size_t wanted, std::size_t& frames);
    void commit(std::size_t frames);

    // Consumer side.
    // One past the last frame written.
    std::uint64_t filledTo() const { return written_.load(std::memory_order_acquire); }
    // Filled contiguous frames from `position` on, at most `wanted`; none when
    // `position` was released or is not written yet.
    const float* at(std::uint64_t position, std::size_t wanted, std::size_t& frames) const;
    // Gives the frames before `position` (at most filledTo()) back to the
    // producer; never backwards.
    void release(std::uint64_t position);

private:
    std::vector<float> samples_;
    std::size_t mask_;
    std::atomic<std::uint64_t> written_{0};
    std::atomic<std::uint64_t> read_{0};
};

} // namespace drelvix
