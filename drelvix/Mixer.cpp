#include "drelvix/Mixer.h"

#include "drelvix/Assert.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace drelvix {

void Mixer::attach(std::int32_t n, Voice* voice) {
    DRELVIX_ASSERT(validNumber(n) && voices_[n].load(std::memory_order_relaxed) == nullptr);
    voices_[n].store(voice);
}

void Mixer::detach(std::int32_t n) {
    DRELVIX_ASSERT(validNumber(n));
    voices_[n].store(nullptr);
    // A render that began before the store may still hold the voice; one that
    // begins after it cannot see it.
    const std::uint64_t seen = renders_.load();
    while (busy_.load() && renders_.load() == seen) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

void Mixer::render(float* out, std::size_t frames, double rate) {
    std::fill(out, out + 2 * frames, 0.0f);
    busy_.store(true);
    for (auto& slot : voices_) {
        if (Voice* voice = slot.load()) {
            voice->render(out, frames, rate);
        }
    }
    renders_.fetch_add(1);
    busy_.store(false);
}

} // namespace drelvix
