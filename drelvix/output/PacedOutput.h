// The outputs without a sound device: the mix is rendered block by block at
// the pace of the monotonic clock, against absolute deadlines so that a long
// play-out keeps to the wall clock, and written to a WAV file or discarded.
#pragma once

#include "drelvix/output/SilenceMeter.h"
#include "drelvix/play/Mixer.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

struct sf_private_tag;

namespace drelvix {

class PacedOutput {
public:
    static constexpr double kRate = 48000.0;
    // 10 ms, as often as the player asks for the position: few wake-ups.
    static constexpr std::size_t kBlockFrames = 480;

    using Clock = std::chrono::steady_clock;
    // Waits until the deadline; false when the output is to close instead.
    using Wait = std::function<bool(Clock::time_point)>;

    // An empty path discards the sound; a WAV file that cannot be written is
    // reported once and the sound discarded.
    PacedOutput(Mixer& mixer, SilenceMeter& meter, const std::string& wavPath);
    ~PacedOutput();

    PacedOutput(const PacedOutput&) = delete;
    PacedOutput& operator=(const PacedOutput&) = delete;

    void run(const Wait& waitUntil);

private:
    Mixer& mixer_;
    SilenceMeter& meter_;
    sf_private_tag* file_ = nullptr;
    std::vector<float> block_;
};

} // namespace drelvix
