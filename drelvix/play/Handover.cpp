#include "drelvix/play/Handover.h"

#include "drelvix/shared/Assert.h"

#include <algorithm>
#include <cstring>

namespace drelvix {

Handover::Handover() : owed_(2 * (2 * History::kFrames)), fade_(2 * kLongestFade) {}

void Handover::begin(ConvertStage& from, ConvertStage& to, FrameSource& source,
                     std::size_t fadeFrames, float* scratch, std::size_t scratchFrames) {
    to_ = &to;
    source_ = &source;
    fadeFrames_ = std::clamp<std::size_t>(fadeFrames, 1, kLongestFade);
    fadeDone_ = 0;
    std::fill(fade_.begin(), fade_.end(), 0.0f);
    std::size_t owed = 0;
    std::size_t prime = 0;
    const std::size_t next = from.surrender(owed_.data(), owed, prime, fade_.data(), fadeFrames_);
    // A fixed stage says what it would give next; a copy stage's next frames
    // are the input's, taken as they come through pull.
    fadeHeld_ = from.kind() == ConvertStage::Kind::Fixed ? fadeFrames_ : next;
    to.takeOver(from.ratio(), owed_.data() + 2 * owed, prime, owed_.data(), owed, scratch,
                scratchFrames);
}

std::size_t Handover::give(float* dst, std::size_t frames) {
    const std::size_t got = to_->give(dst, frames, *this);
    for (std::size_t i = 0; i < got && fadeDone_ < fadeFrames_; ++i, ++fadeDone_) {
        const float in = static_cast<float>(fadeDone_ + 1) / static_cast<float>(fadeFrames_ + 1);
        dst[2 * i] = in * dst[2 * i] + (1.0f - in) * fade_[2 * fadeDone_];
        dst[2 * i + 1] = in * dst[2 * i + 1] + (1.0f - in) * fade_[2 * fadeDone_ + 1];
    }
    if (fadeDone_ == fadeFrames_) {
        fadeFrames_ = 0;
    }
    return got;
}

std::size_t Handover::pull(float* dst, std::size_t frames) {
    const std::size_t got = source_->pull(dst, frames);
    if (fadeHeld_ < fadeFrames_) {
        const std::size_t n = std::min(got, fadeFrames_ - fadeHeld_);
        std::memmove(fade_.data() + 2 * fadeHeld_, dst, n * 2 * sizeof(float));
        fadeHeld_ += n;
    }
    return got;
}

bool Handover::ended() const {
    return source_->ended();
}

} // namespace drelvix
