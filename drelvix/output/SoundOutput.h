// A sound device stream, open and started, pulling the mix from its own thread.
#pragma once

#include "drelvix/output/FeederThread.h"
#include "drelvix/output/SilenceMeter.h"
#include "drelvix/play/Mixer.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace drelvix {

// When a connection to a sound server, and its stream, are given up on.
using Deadline = std::chrono::steady_clock::time_point;

class SoundOutput {
public:
    virtual ~SoundOutput() = default;

    // True once the device plays what the stream gives it: a play started now
    // is heard one stream latency later.
    virtual bool playing() const = 0;
    // False once the stream has stopped by itself (the device or server went
    // away, or stopped taking sound).
    virtual bool active() const = 0;
    // How often the device ran out of sound.
    virtual std::uint64_t underflows() const = 0;
    // For an output that queues deeply: the last mixer frame heard, from which
    // a new output goes on when this one fails.
    virtual std::optional<std::uint64_t> lastHeard() const { return std::nullopt; }
    // True while the server has moved the stream to a sink that plays nowhere
    // (see playsNowhere): it takes sound as ever, and none is heard.
    virtual bool movedNowhere() const { return false; }
};

// What a stream's own thread needs, handed to it as its user data.
struct StreamTarget {
    Mixer* mixer;
    FeederThread* feeder;
    SilenceMeter* meter; // told every frame handed to the device
    double rate;
};

} // namespace drelvix
