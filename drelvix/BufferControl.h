// What the three sides of a play buffer share: the caller's thread sets the
// controls, the worker publishes what it has decoded, the device callback
// publishes where play is. Only atomics cross threads; the head is written
// once by the worker before `loaded` and is read-only afterwards.
#pragma once

#include "drelvix/FrameRing.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

namespace drelvix {

struct BufferControl {
    static constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();
    static constexpr std::uint32_t kPlayedOut = std::numeric_limits<std::uint32_t>::max();

    BufferControl(int fileRate, std::size_t ringFrames) : rate(fileRate), ring(ringFrames) {}

    static std::uint64_t packPosition(std::uint32_t gen, std::uint32_t ms) {
        return static_cast<std::uint64_t>(gen) << 32 | ms;
    }

    // Set by the caller. Each start of play takes a new generation number.
    std::atomic<std::uint32_t> playGen{0};
    std::atomic<bool> running{false};
    std::atomic<float> gainLeft{1.0f};
    std::atomic<float> gainRight{1.0f};
    std::atomic<std::int32_t> rate;

    // Set by the callback: the generation it plays, and (generation, milliseconds)
    // of the play position, milliseconds kPlayedOut once the sound has ended.
    std::atomic<std::uint32_t> ackGen{0};
    std::atomic<std::uint64_t> position{0};

    // Set by the worker. The head holds the first frames of the file; when the
    // file is longer, the rest streams through the ring: for generation
    // ringGen it starts at ring position ringStart and ends at ringEnd.
    std::atomic<bool> loaded{false};
    std::atomic<bool> failed{false};
    std::vector<float> head;
    std::size_t headFrames = 0;
    bool streamed = false;
    FrameRing ring;
    std::atomic<std::uint32_t> ringGen{0};
    std::atomic<std::uint64_t> ringStart{0};
    std::atomic<std::uint64_t> ringEnd{kOpenEnd};
};

} // namespace drelvix
