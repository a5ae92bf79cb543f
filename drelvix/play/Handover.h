// The hand-over in mid-play from a copy or fixed stage to the variable one,
// at the first rate change of a play. The variable stage goes on from where
// the sound is heard, at the old ratio, and fades in over what the old stage
// would have given next; only then does the new ratio apply.
//
// Made with its voice on the caller's thread; everything else runs on the
// callback.
#pragma once

#include "drelvix/play/ConvertStage.h"

namespace drelvix {

class Handover final : public FrameSource {
public:
    static constexpr std::size_t kLongestFade = 1024;

    Handover();

    // Starts a fade over `fadeFrames` output frames from `from` into `to`,
    // which then draws its input from `source` through this.
    void begin(ConvertStage& from, ConvertStage& to, FrameSource& source, std::size_t fadeFrames,
               float* scratch, std::size_t scratchFrames) DRELVIX_NONBLOCKING;
    // While the fade lasts: the variable stage's output, faded in.
    std::size_t give(float* dst, std::size_t frames) DRELVIX_NONBLOCKING;
    bool active() const { return fadeFrames_ != 0; }

    // From the variable stage: the source's frames, the first of which are
    // what a copy stage would have given next.
    std::size_t pull(float* dst, std::size_t frames) DRELVIX_NONBLOCKING override;
    bool ended() const DRELVIX_NONBLOCKING override;

private:
    std::vector<float> owed_;
    std::vector<float> fade_;
    std::size_t fadeFrames_ = 0; // 0: no fade under way
    std::size_t fadeDone_ = 0;
    std::size_t fadeHeld_ = 0;
    ConvertStage* to_ = nullptr;
    FrameSource* source_ = nullptr;
};

} // namespace drelvix
