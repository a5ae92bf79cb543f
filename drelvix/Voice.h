// The device callback's side of one play buffer: takes frames from the head and
// the ring, resamples them to the output's rate and adds them, ramped to the
// set levels, into the output. Never allocates, locks or touches the disk.
#pragma once

#include "drelvix/BufferControl.h"
#include "drelvix/LevelRamp.h"

#include <cstdint>
#include <vector>

struct SRC_STATE_tag;

namespace drelvix {

class Voice {
public:
    Voice(BufferControl& control, int fileRate);
    ~Voice();

    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Adds the next `frames` stereo frames of this buffer into `out`.
    void render(float* out, std::size_t frames, double outputRate);

private:
    void restart(std::uint32_t gen);
    std::size_t produce(float* dst, std::size_t frames, double ratio);
    std::size_t resample(float* dst, std::size_t frames, double ratio);
    std::size_t pull(float* dst, std::size_t frames);
    std::size_t pullRing(float* dst, std::size_t frames);
    void publish();

    BufferControl& control_;
    const int fileRate_;
    SRC_STATE_tag* resampler_;
    std::vector<float> block_;
    std::vector<float> input_;

    std::uint32_t gen_ = 0;
    bool active_ = false;
    bool stopping_ = false;
    int stopLeft_ = 0;
    bool resampling_ = false;
    bool ringSynced_ = false;
    bool sourceEnded_ = false;
    bool ended_ = false;
    std::size_t headPos_ = 0;
    std::size_t inPos_ = 0;
    std::size_t inAvail_ = 0;
    std::uint64_t pulled_ = 0;
    LevelRamp left_;
    LevelRamp right_;
};

} // namespace drelvix
