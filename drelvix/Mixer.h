// Sums the voices of the play buffers into the output. Voices come and go from
// the caller's thread without locks; render runs on the device callback thread.
#pragma once

#include "drelvix/Realtime.h"
#include "drelvix/Voice.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace drelvix {

class Mixer {
public:
    static constexpr int kBuffers = 16; // buffer numbers 1 to kBuffers

    static bool validNumber(std::int32_t n) { return n >= 1 && n <= kBuffers; }

    // Caller's thread.
    void attach(std::int32_t n, Voice* voice);
    // Caller's thread, never the callback's (it would wait on itself). Returns
    // once no callback can still be using the voice.
    void detach(std::int32_t n);

    // Callback thread. Writes `frames` stereo frames into `out`.
    void render(float* out, std::size_t frames, double rate) DRELVIX_NONBLOCKING;

private:
    std::array<std::atomic<Voice*>, kBuffers + 1> voices_{};
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> renders_{0};
};

} // namespace drelvix
