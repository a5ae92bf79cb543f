// What the three sides of a play buffer share. Besides the atomics, the head is
// written once by the worker before `loaded`, and the ring's frames are ordered
// by the ring's own counters.
//
// field              written by (order)          read by (order)
// playGen, running   caller (release)            callback, worker, caller (acquire)
// gainLeft/Right     caller                      callback (relaxed): stand alone
// rate               caller                      callback, worker (relaxed): stands alone
// ackGen             callback (release)          worker (acquire)
// position           callback (release)          caller (acquire)
// endedGen           output's side, in the       callback (relaxed, same side)
//                    mixer's render bracket
// loaded             worker (release)            callback, caller (acquire)
// failed             worker, before `loaded`     caller
// head, headFrames,  worker, before `loaded`     callback after `loaded` (acquire);
//   streamed,        (plain)                     read-only from then on
//   loudnessGain
// ring               worker writes frames        callback reads and releases them
// ringStart, ringEnd worker, before `ringGen`    callback after `ringGen` (acquire)
//                    (ringEnd also at the end of the file, release)
// ringGen            worker (release)            callback (acquire)
//
// A play, in order:
// 1. The caller takes a new generation (playGen + 1), then sets `running`.
// 2. The callback sees `running` with a generation it has not played, starts
//    over from the head, acknowledges it in `ackGen` and publishes (gen, 0).
// 3. The worker sees `ackGen` ahead of `ringGen` and equal to `playGen` (no newer
//    play asked for meanwhile), seeks to just after the head, marks where the
//    new stream starts (and ends) in the ring, then sets `ringGen` to it. On the
//    first play the ring already starts there: only `ringGen` is set.
// 4. The callback plays the head meanwhile; once `ringGen` is its generation
//    it drops the ring up to `ringStart` and reads on until `ringEnd`. It
//    reads the ring by position and releases frames only once they can no
//    longer be read again (see Voice.h).
// 5. The caller trusts `position` only when it carries the current `playGen`.
// A stop clears `running`: the callback ramps down and stops publishing, so
// the caller's own view (not running) is the answer from then on.
//
#pragma once

#include "drelvix/source/FrameRing.h"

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
    // The play ended for want of an output: it is heard no more.
    std::atomic<std::uint32_t> endedGen{0};
    bool endedWithoutOutput(std::uint32_t gen) const {
        return gen != 0 && endedGen.load(std::memory_order_relaxed) == gen;
    }
    bool playEndedWithoutOutput() const {
        return endedWithoutOutput(playGen.load(std::memory_order_relaxed));
    }

    // Set by the worker. The head holds the first frames of the file; when the
    // file is longer, the rest streams through the ring: for generation
    // ringGen it starts at ring position ringStart and ends at ringEnd.
    std::atomic<bool> loaded{false};
    std::atomic<bool> failed{false};
    std::vector<float> head;
    std::size_t headFrames = 0;
    bool streamed = false;
    // The fixed gain that brings the file to the loudness target, under
    // VOLUME, BALANCE and fades; exactly 1 with normalisation off.
    float loudnessGain = 1.0f;
    FrameRing ring;
    std::atomic<std::uint32_t> ringGen{0};
    std::atomic<std::uint64_t> ringStart{0};
    std::atomic<std::uint64_t> ringEnd{kOpenEnd};
};

} // namespace drelvix
