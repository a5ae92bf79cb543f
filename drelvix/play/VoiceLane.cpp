/*
 * Keeps a voice's queued output in two circular stores, the dry sound and the gains, so that a
 * level change or a stop rewrites only the gains of queued frames. render() compares what the
 * buffer's control asks for with applied_ and renders the sound itself for new frames, a restart
 * or a new rate. Each piece the voice gives leaves a mark tying output frames to source positions;
 * renderAgain() uses the marks to take the voice back, and publish() to report what is heard and
 * let its source go. mix() reads only frames between validFrom_ and validTo_.
 */
#include "drelvix/play/VoiceLane.h"

#include <algorithm>
#include <cmath>

namespace drelvix {

namespace {

// As the voice's own level ramps.
constexpr double kRampSeconds = 0.005;
// What was queued fades into what is rendered again, not cut over to: where
// the speed jumps, the sound does not click.
constexpr std::size_t kCrossFrames = 240;

std::uint32_t genOf(std::uint64_t packed) {
    return static_cast<std::uint32_t>(packed >> 32);
}

} // namespace

// The source frames that a full lane, one more step and the interpolator's reach on both sides
// span at the highest ratio.
std::size_t VoiceLane::historyFrames() {
    return static_cast<std::size_t>(
        std::ceil((kFrames + kStep + 2 * ResamplerTables::kHalfWidth + 2) * Resampler::kMaxRatio));
}

// The lane's memory is reserved, not touched: a lane that never plays costs
// no resident memory.
VoiceLane::VoiceLane() : dry_(new float[2 * kFrames]), gains_(new float[2 * kFrames]) {}

// Takes the control's values once, so that a render works from a single set of them even if the
// caller's thread changes them meanwhile.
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
    want.rate = control.rate.load(std::memory_order_relaxed);
    return want;
}

// The widest change wins: a restart covers a new rate, and a new rate covers new levels, since
// render() rewrites the gains in each case. Resuming the same generation counts as a level change.
VoiceLane::Change VoiceLane::change(Voice* voice) const {
    const Applied want = wanted(voice);
    if (want.running && (want.epoch != applied_.epoch || want.gen != applied_.gen)) {
        return Change::Restart;
    }
    if (want.running && applied_.running && want.rate != applied_.rate) {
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
    const bool newRate = !restart && want.running && applied_.running && want.rate != applied_.rate;
    // From end_ on the frames are new; before it they are queued already and are being changed.
    // Taken before end_ moves below.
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
        // A lane that wakes keeps its older frames only if the new ones touch or overlap them.
        // With 0 to 4800 valid, waking at 4800 keeps 0, while waking at 9600 starts at 9600, so
        // the stale frames between are not mixed.
        validFrom_ = from <= validTo_ && validFrom_ < validTo_ ? std::min(validFrom_, from) : from;
        validTo_ = kNothing;
    }
    if (restart) {
        left_.jump(want.left);
        right_.jump(want.right);
        playFrom_ = from;
        dropMarksAfter(from);
        renderVoice(from, to, rate);
    } else {
        // Levels go on from what the frame before was given.
        if (from > validFrom_) {
            // For queued frames the ramps stand at the end of the queue, past `from`, so they are
            // set back to the gain of frame from - 1. At validFrom_ no earlier gain is kept.
            left_.jump(gains_[2 * ((from - 1) & kMask)]);
            right_.jump(gains_[2 * ((from - 1) & kMask) + 1]);
        }
        const int ramp = std::max(1, static_cast<int>(rate * kRampSeconds));
        left_.setTarget(want.running ? want.left : 0.0f, ramp);
        right_.setTarget(want.running ? want.right : 0.0f, ramp);
        // A new rate reaches what is queued from `from` on; otherwise (nothing
        // kept says where that is) the voice's next frames take it.
        const std::uint64_t at = std::max(from, playFrom_);
        // Frames before playFrom_ belong to an earlier play, which this voice can no longer be
        // taken back to.
        if (newRate && !extending && at < end_) {
            renderAgain(at, to, rate);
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
        // Older frames before `from` can still be mixed; this block is left out.
        validTo_ = from;
    }
}

void VoiceLane::renderVoice(std::uint64_t from, std::uint64_t to, double rate) {
    for (std::uint64_t frame = from; frame < to;) {
        const std::size_t at = frame & kMask;
        // A piece ends at the store's wrap as well, so the voice can write it in one run.
        const auto frames =
            static_cast<std::size_t>(std::min<std::uint64_t>({kStep, to - frame, kFrames - at}));
        float* dry = &dry_[2 * at];
        // The voice adds into its output, so what the store held before must go first. Where the
        // voice gives nothing, this is the silence that is heard.
        std::fill(dry, dry + 2 * frames, 0.0f);
        if (applied_.voice != nullptr && applied_.running) {
            Voice& voice = *applied_.voice;
            if (voice.render(dry, frames, rate, Voice::Levels::Dry)) {
                addMark({frame, frame + frames, voice.renderedFrames(), voice.renderedFrom(),
                         voice.renderedStep(), voice.published()});
            }
        }
        frame += frames;
    }
}

// Takes the voice back to the source position heard at `from` and renders the queue again from
// there. Without a mark there, the queued sound stays as it was.
bool VoiceLane::renderAgain(std::uint64_t from, std::uint64_t to, double rate) {
    const Mark* mark = markAt(from);
    if (mark == nullptr || end_ - from >= kFrames) {
        return false;
    }
    Voice& voice = *applied_.voice;
    // A copy, because dropMarksAfter() gives up this mark's slot and addMark() may write over it.
    Mark cut = *mark;
    const SourcePosition at = cut.at(from);
    voice.seek(applied_.gen, at);
    dropMarksAfter(from);
    if (cut.start < from) { // the render that `from` falls in ends there now
        // A mark from 4800 to 5040 cut at 4900 keeps 100 frames. Its position is taken anew at the
        // cut, as the old one described the end of the whole piece.
        cut.made = std::min(cut.made, from - cut.start);
        cut.end = from;
        cut.packed = voice.positionAt(at);
        addMark(cut);
    }
    std::array<float, 2 * kCrossFrames> queued;
    const auto cross = static_cast<std::size_t>(std::min<std::uint64_t>(kCrossFrames, end_ - from));
    // Saved first, since renderVoice() writes over the same frames.
    for (std::size_t i = 0; i < cross; ++i) {
        std::copy_n(&dry_[2 * ((from + i) & kMask)], 2, &queued[2 * i]);
    }
    renderVoice(from, to, rate);
    for (std::size_t i = 0; i < cross; ++i) {
        float* dry = &dry_[2 * ((from + i) & kMask)];
        // The new sound's share runs from 1/241 on the first frame to 240/241 on the last of a
        // full fade.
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
        // `out` starts at `from`, even where the valid frames begin later.
        float* o = out + 2 * (frame - from);
        o[0] += dry_[at] * gains_[at];
        o[1] += dry_[at + 1] * gains_[at + 1];
    }
}

const VoiceLane::Mark* VoiceLane::markAt(std::uint64_t frame) const {
    // Marks lie in frame order, so the search from the newest can stop at the first one that ends
    // by `frame`: older ones end earlier still.
    for (std::size_t i = markCount_; i-- > 0;) {
        const Mark& mark = marks_[(firstMark_ + i) % kMarks];
        if (mark.start <= frame && frame < mark.end) {
            return &mark;
        }
        if (mark.end <= frame) {
            break;
        }
    }
    return nullptr;
}

void VoiceLane::addMark(const Mark& mark) {
    if (markCount_ == kMarks) { // never with a queue shorter than the lane
        firstMark_ = (firstMark_ + 1) % kMarks;
        --markCount_;
    }
    marks_[(firstMark_ + markCount_++) % kMarks] = mark;
}

// A mark that `frame` falls inside goes too; renderAgain() puts its first part back.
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
    const Mark* passed = nullptr;
    // Of the pieces heard to their end, only the newest gives the position. Its slot stays
    // readable after it is taken off, as nothing is added here.
    while (markCount_ > 0 && marks_[firstMark_].end <= heard) {
        passed = &marks_[firstMark_];
        firstMark_ = (firstMark_ + 1) % kMarks;
        --markCount_;
    }
    if (voice == nullptr) {
        return;
    }
    if (passed != nullptr) {
        voice->control().position.store(passed->packed, std::memory_order_release);
    }
    // What is heard is never rendered again: its source can go.
    if (markCount_ > 0) {
        const Mark& next = marks_[firstMark_];
        // With marks ending at 240 and 480 and 300 frames heard, the source is let go up to the
        // position of frame 300, not of the whole second piece, which may still be rendered again.
        voice->release(genOf(next.packed), next.at(std::max(heard, next.start)));
    } else if (passed != nullptr) {
        voice->release(genOf(passed->packed), passed->at(passed->end));
    }
}

} // namespace drelvix
