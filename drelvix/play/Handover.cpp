/*
 * Crossfades two stages that read the same input. Each has its own position in shared_, so the one
 * ahead draws new frames from the source and the other rereads them. begin sets the stage and
 * source pointers, so it must come before give or pull. After the fade, pull empties shared_ and
 * then reads the source directly.
 */
#include "drelvix/play/Handover.h"

#include "drelvix/shared/Assert.h"

#include <algorithm>
#include <cstring>

namespace drelvix {

namespace {

// What both stages draw during the longest fade at the fastest ratio, with a
// feed (256 frames) of slack each.
constexpr std::size_t kSharedFrames = History::kFrames;
// 1024 * 12.5 = 12800 input frames plus 512 of slack is 13312, under the 16384 that shared_ holds.
static_assert(Handover::kLongestFade * ConvertStage::kMaxRatio + 2 * 256 < kSharedFrames);

} // namespace

Handover::Handover()
    : owed_(2 * (2 * History::kFrames)), old_(2 * kLongestFade), shared_(2 * kSharedFrames) {}

void Handover::begin(ConvertStage& from, ConvertStage& to, FrameSource& source,
                     std::size_t fadeFrames, float* scratch, std::size_t scratchFrames) {
    cancel();
    from_ = &from;
    to_ = &to;
    source_ = &source;
    fadeFrames_ = std::clamp<std::size_t>(fadeFrames, 1, kLongestFade);
    std::size_t owed = 0;
    std::size_t prime = 0;
    from.surrender(owed_.data(), owed, prime);
    // The prime frames lie right behind the owed ones, two floats to a frame.
    to.takeOver(from.ratio(), owed_.data() + 2 * owed, prime, owed_.data(), owed, scratch,
                scratchFrames);
}

void Handover::cancel() {
    fadeFrames_ = 0;
    fadeDone_ = 0;
    sharedFrames_ = 0;
    toPos_ = 0;
    fromPos_ = 0;
}

std::size_t Handover::give(float* dst, std::size_t frames) {
    const std::size_t got = to_->give(dst, frames, *this);
    // Counts what the new stage really gave: on short input the fade waits, and the old stage is
    // asked for no more than that.
    const std::size_t fading = std::min(got, fadeFrames_ - fadeDone_);
    if (fading > 0) {
        // The old stage's next output; silence where it has none.
        const std::size_t old = from_->give(old_.data(), fading, oldSide_);
        std::fill(old_.begin() + static_cast<std::ptrdiff_t>(2 * old),
                  old_.begin() + static_cast<std::ptrdiff_t>(2 * fading), 0.0f);
        for (std::size_t i = 0; i < fading; ++i, ++fadeDone_) {
            // Never quite 0 or 1: a fade of 3 frames weighs the new stage 0.25, 0.5, 0.75.
            const float in =
                static_cast<float>(fadeDone_ + 1) / static_cast<float>(fadeFrames_ + 1);
            dst[2 * i] = in * dst[2 * i] + (1.0f - in) * old_[2 * i];
            dst[2 * i + 1] = in * dst[2 * i + 1] + (1.0f - in) * old_[2 * i + 1];
        }
    }
    if (fadeDone_ == fadeFrames_) {
        fadeFrames_ = 0;
        fadeDone_ = 0;
    }
    return got;
}

std::size_t Handover::share(std::size_t& pos, float* dst, std::size_t frames) {
    // Once the fade is over nothing more goes into shared_, so the new stage can catch up.
    if (pos + frames > sharedFrames_ && fadeFrames_ != 0) {
        const std::size_t room = kSharedFrames - sharedFrames_;
        // Only the shortfall: at pos 100 with 300 shared, a request for 256 draws 56.
        const std::size_t wanted = std::min(pos + frames - sharedFrames_, room);
        sharedFrames_ += source_->pull(shared_.data() + 2 * sharedFrames_, wanted);
    }
    const std::size_t n = std::min(frames, sharedFrames_ - pos);
    if (n > 0) {
        std::memmove(dst, shared_.data() + 2 * pos, n * 2 * sizeof(float));
    }
    pos += n;
    return n;
}

std::size_t Handover::pull(float* dst, std::size_t frames) {
    if (!active()) {
        return source_->pull(dst, frames);
    }
    std::size_t got = share(toPos_, dst, frames);
    if (fadeFrames_ == 0 && toPos_ == sharedFrames_) {
        // Caught up with the old stage after the fade: straight on from the source.
        sharedFrames_ = 0;
        toPos_ = 0;
        got += source_->pull(dst + 2 * got, frames - got);
    }
    return got;
}

bool Handover::ended() const {
    // Frames still waiting in shared_ are input too, even when the source has ended.
    return toPos_ >= sharedFrames_ && source_->ended();
}

std::size_t Handover::OldSide::pull(float* dst, std::size_t frames) {
    return handover_.share(handover_.fromPos_, dst, frames);
}

} // namespace drelvix
