// The sound device: a PortAudio callback stream on the default output.
#pragma once

#include "drelvix/Mixer.h"

#include <memory>
#include <string>

namespace drelvix {

class DeviceOutput {
public:
    // Opens and starts the default output; null with the reason when there is
    // no usable device. The sound libraries' own probing messages are silenced.
    static std::unique_ptr<DeviceOutput> open(Mixer& mixer, std::string& reason);
    ~DeviceOutput();

    // False once the stream has stopped by itself (the device went away).
    bool active() const;

    DeviceOutput(const DeviceOutput&) = delete;
    DeviceOutput& operator=(const DeviceOutput&) = delete;

    // What the callback needs, handed to it as its user data.
    struct Target {
        Mixer* mixer;
        double rate;
    };

private:
    explicit DeviceOutput(Mixer& mixer) : target_{&mixer, 0.0} {}
    bool start(std::string& reason);

    Target target_;
    void* stream_ = nullptr;
};

} // namespace drelvix
