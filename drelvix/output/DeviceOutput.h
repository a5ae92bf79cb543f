// ALSA's outputs (and JACK's, when it runs) through a PortAudio callback stream.
#pragma once

#include "drelvix/output/SoundOutput.h"
#include "drelvix/shared/Realtime.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace drelvix {

class DeviceOutput : public SoundOutput {
public:
    // Opens and starts the output named `name` (empty: PortAudio's default)
    // with a latency of `latencyMs` (0: the device's smallest, at most 20 ms);
    // null with the reason when it is not usable. The sound libraries' own
    // probing messages are silenced.
    static std::unique_ptr<DeviceOutput> open(const StreamTarget& target, const std::string& name,
                                              int latencyMs, std::string& reason);
    // The names of every output PortAudio sees.
    static std::vector<std::string> names();
    ~DeviceOutput() override;

    bool playing() const override;
    bool active() const override;
    std::uint64_t underflows() const override { return underflows_.load(); }

    // The stream's thread: the next `frames` frames into `out`; `underflow`
    // when the device ran out of sound before this block.
    void feed(float* out, unsigned long frames, bool underflow) DRELVIX_NONBLOCKING;

    DeviceOutput(const DeviceOutput&) = delete;
    DeviceOutput& operator=(const DeviceOutput&) = delete;

private:
    explicit DeviceOutput(const StreamTarget& target) : target_(target) {}
    bool start(const std::string& name, int latencyMs, std::string& reason);

    StreamTarget target_;
    void* stream_ = nullptr;
    std::atomic<std::uint64_t> rendered_{0};
    std::atomic<std::uint64_t> underflows_{0};
    std::uint64_t playingAfter_ = 0;
};

} // namespace drelvix
