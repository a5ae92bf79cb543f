#include "drelvix/play/VoiceLane.h"

#include <algorithm>

namespace drelvix {

namespace {

// As the voice's own level ramps.
constexpr double kRampSeconds = 0.005;
// Frames before the first one read again at a new rate, for the
// interpolator to start on.
constexpr std::uint64_t kLead = 256;
// What was queued fades into what is read again, not cut over to.
constexpr std::size_t kCrossFrames = 240;

} // namespace

// The lane's memory is reserved, not touched: a lane that never plays costs
// no resident memory.
VoiceLane::VoiceLane()
    : dry_(new float[2 * kFrames]), gains_(new float[2 * kFrames]), inputs_(new double[kFrames]) {}

VoiceLane::Applied VoiceLane::wanted(Voice* voice) const {
    Applied want;
    want.voice = voice;
    if (voice == nullptr) {
        want.running = false;
        return want;
    }
    const BufferControl& control = voice->control();
    want.epoch = voice->epoch();
    want.gen = control.playGen.load(std::memory_order_acquire);
    want.running =
        control.running.load(std::memory_order_acquire) && !control.endedWithoutOutput(want.gen);
    want.left = control.gainLeft.load(std::memory_order_relaxed);
    want.right = control.gainRight.load(std::memory_order_relaxed);
    want.rate = control.askedRate.load(std::memory_order_acquire);
    return want;
}

VoiceLane::Change VoiceLane::change(Voice* voice) const {
    const Applied want = wanted(voice);
    if (want.running && (want.epoch != applied_.epoch || want.gen != applied_.gen)) {
        return Change::Restart;
    }
    if (want.running && applied_.running && want.rate != applied_.rate && !voice->playedOut()) {
        return Change::Rate;
    }
    if (want.epoch != applied_.epoch || want.running != applied_.running ||
        (want.running && (want.left != applied_.left || want.right != applied_.right))) {
        return Change::Levels;
    }
    return Change::None;
}

void VoiceLane::render(Voice* voice, std::uint64_t from, std::uint64_t to, double rate) {
    const Applied want = wanted(voice);
    const bool restart = want.running && (want.epoch != applied_.epoch || want.gen != applied_.gen);
    const bool retimed = !restart && want.running && applied_.running && want.rate != applied_.rate;
    const bool extending = from >= end_;
    if (want.epoch != applied_.epoch) {
        markCount_ = 0; // the positions of a voice gone are nobody's
    }
    applied_ = want;
    end_ = std::max(end_, to);
    if (idle()) {
        if (!want.running) {
            return;
        }
        validFrom_ = from <= validTo_ && validFrom_ < validTo_ ? std::min(validFrom_, from) : from;
        validTo_ = kNothing;
    }
    if (restart) {
        left_.jump(want.left);
        right_.jump(want.right);
        retimer_.stop();
        playFrom_ = from;
        lastInput_ = 0.0;
        dropMarksAfter(from);
        renderVoice(from, to, rate);
    } else {
        // Levels go on from what the frame before was given.
        if (from > validFrom_) {
            left_.jump(gains_[2 * ((from - 1) & kMask)]);
            right_.jump(gains_[2 * ((from - 1) & kMask) + 1]);
        }
        const int ramp = std::max(1, static_cast<int>(rate * kRampSeconds));
        left_.setTarget(want.running ? want.left : 0.0f, ramp);
        right_.setTarget(want.running ? want.right : 0.0f, ramp);
        const std::uint64_t at = std::max(from, playFrom_);
        const double ratio = Voice::ratioFor(want.rate, rate);
        const bool again = retimed && !extending && !voice->playedOut() && at < end_ &&
                           retime(at, to, ratio, rate);
        if (!again && retimed && retimer_.active()) {
            retimer_.setRatio(ratio);
        }
        if (extending) {
            renderVoice(from, to, rate);
        }
    }
    bool silent = true;
    for (std::uint64_t frame = from; frame < to; ++frame) {
        float* gain = &gains_[2 * (frame & kMask)];
        gain[0] = left_.next();
        gain[1] = right_.next();
        silent = silent && gain[0] == 0.0f && gain[1] == 0.0f;
    }
    // A whole new block at no level, with nothing to play: the lane rests.
    if (extending && silent && !want.running) {
        validTo_ = from;
    }
}

void VoiceLane::renderVoice(std::uint64_t from, std::uint64_t to, double rate) {
    for (std::uint64_t frame = from; frame < to;) {
        const std::size_t at = frame & kMask;
        const auto frames =
            static_cast<std::size_t>(std::min<std::uint64_t>({kStep, to - frame, kFrames - at}));
        float* dry = &dry_[2 * at];
        double* inputs = &inputs_[at];
        frame += frames;
        if (applied_.voice == nullptr || !applied_.running) {
            std::fill(dry, dry + 2 * frames, 0.0f);
            std::fill(inputs, inputs + frames, lastInput_);
            continue;
        }
        Voice& voice = *applied_.voice;
        std::size_t done = 0;
        if (retimer_.active()) {
            Feed feed(*this, rate);
            done = retimer_.render(dry, inputs, frames, feed);
            if (done > 0) {
                addMark(frame - frames + done, voice.positionAt(inputs[done - 1]));
            }
            // The sound ended within what was read again: it ends here.
            if (!retimer_.active() && voice.playedOut()) {
                std::fill(dry + 2 * done, dry + 2 * frames, 0.0f);
                std::fill(inputs + done, inputs + frames, lastInput_);
                addMark(frame, voice.published());
                continue;
            }
        }
        if (done < frames && take(dry + 2 * done, inputs + done, frames - done, rate)) {
            addMark(frame, voice.published());
        }
    }
}

bool VoiceLane::take(float* dry, double* inputs, std::size_t frames, double rate) {
    std::fill(dry, dry + 2 * frames, 0.0f);
    const double before = lastInput_;
    const bool rendered = applied_.voice->render(dry, frames, rate, Voice::Levels::Dry);
    if (rendered) {
        lastInput_ = applied_.voice->heardInput();
    }
    const double step = (lastInput_ - before) / static_cast<double>(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        inputs[i] = before + step * static_cast<double>(i + 1);
    }
    return rendered;
}

bool VoiceLane::retime(std::uint64_t from, std::uint64_t to, double ratio, double rate) {
    const std::uint64_t oldest = end_ - std::min<std::uint64_t>(end_, kFrames - 1);
    const std::uint64_t first =
        std::max({from - std::min(from, kLead), playFrom_, validFrom_, oldest});
    const auto count = static_cast<std::size_t>(end_ - first);
    if (first > from || !retimer_.rewind(count, inputs_[(end_ - 1) & kMask])) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = (first + i) & kMask;
        std::copy_n(&dry_[2 * at], 2, retimer_.frame(i));
        *retimer_.input(i) = inputs_[at];
    }
    retimer_.start(static_cast<std::size_t>(from - first), ratio);
    dropMarksAfter(from);
    // What was queued fades into what is read again.
    std::array<float, 2 * kCrossFrames> queued;
    const auto cross = static_cast<std::size_t>(std::min<std::uint64_t>(kCrossFrames, end_ - from));
    for (std::size_t i = 0; i < cross; ++i) {
        std::copy_n(&dry_[2 * ((from + i) & kMask)], 2, &queued[2 * i]);
    }
    renderVoice(from, to, rate);
    for (std::size_t i = 0; i < cross; ++i) {
        float* dry = &dry_[2 * ((from + i) & kMask)];
        const auto into = static_cast<float>(i + 1) / static_cast<float>(kCrossFrames + 1);
        dry[0] = queued[2 * i] * (1.0f - into) + dry[0] * into;
        dry[1] = queued[2 * i + 1] * (1.0f - into) + dry[1] * into;
    }
    return true;
}

void VoiceLane::mix(float* out, std::uint64_t from, std::uint64_t to) const {
    for (std::uint64_t frame = std::max(from, validFrom_); frame < std::min(to, validTo_);
         ++frame) {
        const std::size_t at = 2 * (frame & kMask);
        float* o = out + 2 * (frame - from);
        o[0] += dry_[at] * gains_[at];
        o[1] += dry_[at + 1] * gains_[at + 1];
    }
}

void VoiceLane::addMark(std::uint64_t end, std::uint64_t packed) {
    if (markCount_ == kMarks) { // never with a queue shorter than the lane
        firstMark_ = (firstMark_ + 1) % kMarks;
        --markCount_;
    }
    marks_[(firstMark_ + markCount_++) % kMarks] = {end, packed};
}

void VoiceLane::dropMarksAfter(std::uint64_t frame) {
    while (markCount_ > 0 && marks_[(firstMark_ + markCount_ - 1) % kMarks].end > frame) {
        --markCount_;
    }
}

void VoiceLane::publish(Voice* voice, std::uint64_t heard) {
    if ((voice != nullptr ? voice->epoch() : 0) != applied_.epoch) {
        markCount_ = 0;
        return;
    }
    bool reached = false;
    std::uint64_t packed = 0;
    while (markCount_ > 0 && marks_[firstMark_].end <= heard) {
        packed = marks_[firstMark_].packed;
        reached = true;
        firstMark_ = (firstMark_ + 1) % kMarks;
        --markCount_;
    }
    if (reached && voice != nullptr) {
        voice->control().position.store(packed, std::memory_order_release);
    }
}

} // namespace drelvix
