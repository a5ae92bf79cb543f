// Sums the voices of the play buffers into the output. Called from the device
// callback; voices come and go from the caller's thread without locks.
#pragma once

#include "drelvix/Voice.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace drelvix {

class Mixer {
public:
    static constexpr int kBuffers = 16; // buffer numbers 1 to kBuffers

    static bool validNumber(std::int32_t n) { return n >= 1 && n <= kBuffers; }

    void attach(std::int32_t n, Voice* voice);
    // Returns once no callback can still be using the voice.
    void detach(std::int32_t n);

    // Writes `frames` stereo frames into `out`.
    void render(float* out, std::size_t frames, double rate);

private:
    std::array<std::atomic<Voice*>, kBuffers + 1> voices_{};
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> renders_{0};
};

} // namespace drelvix
