// The hand-over in mid-play from a copy or fixed stage to the variable one,
// at the first rate change of a play. The variable stage goes on from where
// the sound is heard, at the old ratio, and fades in over what the old stage
// gives meanwhile, from the same input; only then does the new ratio apply.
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
    // which both then draw their input from `source` through this.
    void begin(ConvertStage& from, ConvertStage& to, FrameSource& source, std::size_t fadeFrames,
               float* scratch, std::size_t scratchFrames) DRELVIX_NONBLOCKING;
    // A new play: whatever was under way is dropped.
    void cancel() DRELVIX_NONBLOCKING;
    // While the fade lasts: the variable stage's output, faded in.
    std::size_t give(float* dst, std::size_t frames) DRELVIX_NONBLOCKING;
    bool fading() const { return fadeFrames_ != 0; }
    // The fade is under way, or the variable stage has not yet taken all the
    // input the old stage drew ahead of it.
    bool active() const { return fading() || toPos_ < sharedFrames_; }

    // The variable stage's input.
    std::size_t pull(float* dst, std::size_t frames) DRELVIX_NONBLOCKING override;
    bool ended() const DRELVIX_NONBLOCKING override;

private:
    // The old stage's input: the same frames as the variable stage's. It
    // never ends: the old stage is dropped after the fade, not drained.
    class OldSide final : public FrameSource {
    public:
        explicit OldSide(Handover& handover) : handover_(handover) {}
        std::size_t pull(float* dst, std::size_t frames) DRELVIX_NONBLOCKING override;
        bool ended() const DRELVIX_NONBLOCKING override { return false; }

    private:
        Handover& handover_;
    };

    // Frames from `pos` on of what the source gave since the hand-over; what
    // neither side has had yet is drawn from the source.
    std::size_t share(std::size_t& pos, float* dst, std::size_t frames) DRELVIX_NONBLOCKING;

    std::vector<float> owed_;
    std::vector<float> old_;
    std::vector<float> shared_;
    std::size_t sharedFrames_ = 0;
    std::size_t toPos_ = 0;
    std::size_t fromPos_ = 0;
    std::size_t fadeFrames_ = 0; // 0: no fade under way
    std::size_t fadeDone_ = 0;
    ConvertStage* from_ = nullptr;
    ConvertStage* to_ = nullptr;
    FrameSource* source_ = nullptr;
    OldSide oldSide_{*this};
};

} // namespace drelvix
