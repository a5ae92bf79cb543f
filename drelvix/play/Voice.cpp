/*
 * Turns the head and ring of one play buffer into frames at the output's rate. render() takes up a
 * new generation or a stop, then has produce() convert block after block; produce() trims a block
 * to the sound's end and to the input that has arrived, and gather() lays that input out in
 * scratch_ for the resampler, whose result moves at_ on. ringStart_ belongs to a single
 * generation, so restart() clears ringFound_ and the ring is looked up anew. A Dry render leaves
 * its source frames held, so that seek() can go back to them until release() is called.
 */
#include "drelvix/play/Voice.h"

#include "drelvix/shared/Assert.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace drelvix {

namespace {

constexpr std::size_t kBlockFrames = 1024;
constexpr double kRampSeconds = 0.005;
const SourceStep kFastest = SourceStep::fromRatio(Resampler::kMaxRatio);

// Output frames from `at` at `step` that fall before source frame `end`, at most `most`.
std::size_t framesBefore(SourcePosition at, SourceStep step, std::int64_t end,
                         std::size_t most) DRELVIX_NONBLOCKING {
    const std::int64_t whole = end - at.frame;
    if (whole <= 0) {
        return 0;
    }
    // The early answer also keeps the shift below within 64 bits, as `whole` is then at most one
    // frame more than `most` steps cover. The extra 1.0 allows for the fraction already passed.
    if (static_cast<double>(whole) > static_cast<double>(most) * step.ratio() + 1.0) {
        return most;
    }
    // Rounded up, because the frame at `at` itself counts: from 0 to an end of 5 at step 2.0, 5 /
    // 2 becomes 3, the frames at 0, 2 and 4.
    const std::uint64_t distance = (static_cast<std::uint64_t>(whole) << 32) - at.fraction;
    return std::min<std::size_t>(most, (distance + step.value - 1) / step.value);
}

} // namespace

// scratch_ is sized for the largest block that render asks for: kBlockFrames at the highest ratio,
// from the largest fraction. gather does not check the size, so these limits and the clamps in
// render must change together.
Voice::Voice(BufferControl& control, int fileRate)
    : control_(control), fileRate_(fileRate), block_(2 * kBlockFrames),
      scratch_(2 * Resampler::needs({0, ~std::uint32_t{0}}, kFastest, kBlockFrames).count) {}

bool Voice::render(float* out, std::size_t frames, double outputRate, Levels levels) {
    dry_ = levels == Levels::Dry;
    const bool running = control_.running.load(std::memory_order_acquire);
    if (running) {
        const std::uint32_t gen = control_.playGen.load(std::memory_order_acquire);
        if (gen != gen_) {
            restart(gen);
        }
    }
    // A new play is acknowledged above even before its sound is loaded; until then it waits at
    // frame 0 and adds nothing.
    if (!rendering() || !control_.loaded.load(std::memory_order_acquire)) {
        return false;
    }
    // At 48000 Hz this is 240 frames.
    const int rampFrames = std::max(1, static_cast<int>(outputRate * kRampSeconds));
    if (!running && state_ == State::Playing) {
        setState(State::Stopping);
        stopLeft_ = rampFrames;
    }
    const bool stopping = state_ == State::Stopping;
    left_.setTarget(stopping ? 0.0f : gainLeft(), rampFrames);
    right_.setTarget(stopping ? 0.0f : gainRight(), rampFrames);
    const SourceStep step = SourceStep::fromRatio(
        std::min(control_.rate.load(std::memory_order_relaxed) / outputRate, Resampler::kMaxRatio));
    renderedFrom_ = at_;
    renderedStep_ = step;
    renderedFrames_ = 0;

    const float loudness = control_.loudnessGain; // set before `loaded`
    for (std::size_t done = 0; done < frames && rendering();) {
        const std::size_t wanted = std::min(kBlockFrames, frames - done);
        const std::size_t got = produce(block_.data(), wanted, step);
        float* o = out + 2 * done;
        // The ramps move only with frames really produced, so a ring short of input delays a ramp
        // instead of skipping part of it. stopLeft_ counts the same frames.
        for (std::size_t i = 0; i < got; ++i) {
            o[2 * i] += block_[2 * i] * left_.next() * loudness;
            o[2 * i + 1] += block_[2 * i + 1] * right_.next() * loudness;
        }
        done += got;
        renderedFrames_ = done;
        if (state_ == State::Stopping) {
            stopLeft_ -= static_cast<int>(got);
            if (stopLeft_ <= 0) {
                setState(State::Idle);
            }
        }
        // Input ran short or the sound ended. The rest of `out` keeps what it held, and a later
        // render goes on from at_.
        if (got < wanted) {
            break;
        }
    }
    if (!dry_) {
        release(gen_, at_);
    }
    // A stop's ramp is not heard as play: the caller already answers for it.
    if (state_ == State::Playing || state_ == State::PlayedOut) {
        publish();
        return true;
    }
    return false;
}

float Voice::gainLeft() const {
    return dry_ ? 1.0f : control_.gainLeft.load(std::memory_order_relaxed);
}

float Voice::gainRight() const {
    return dry_ ? 1.0f : control_.gainRight.load(std::memory_order_relaxed);
}

void Voice::setState(State next) {
    DRELVIX_ASSERT(next == State::Playing ||
                   (next == State::Stopping && state_ == State::Playing) ||
                   (next == State::Idle && state_ == State::Stopping) ||
                   (next == State::PlayedOut && state_ == State::Playing));
    state_ = next;
}

// A sound that ends during a stop's ramp goes to Idle, so it is not reported as played out.
void Voice::finish() {
    setState(state_ == State::Stopping ? State::Idle : State::PlayedOut);
}

// Levels jump to their set values, so the start of a play is not faded in.
void Voice::restart(std::uint32_t gen) {
    DRELVIX_ASSERT(gen != gen_);
    gen_ = gen;
    setState(State::Playing);
    at_ = SourcePosition{};
    ringFound_ = false;
    left_.jump(gainLeft());
    right_.jump(gainRight());
    control_.ackGen.store(gen, std::memory_order_release);
    publish();
}

void Voice::seek(std::uint32_t gen, SourcePosition at) {
    if (gen != gen_ || !control_.loaded.load(std::memory_order_acquire)) {
        return;
    }
    at_ = at;
    // A queued output may have rendered to the end already; going back makes the rest of the sound
    // due again. Stopping and Idle stay as they are.
    if (state_ == State::PlayedOut) {
        setState(State::Playing);
    }
}

namespace {

std::int64_t spanEnd(InputSpan span) DRELVIX_NONBLOCKING {
    return span.first + static_cast<std::int64_t>(span.count);
}

} // namespace

std::size_t Voice::produce(float* dst, std::size_t frames, SourceStep step) {
    // This is -1 while a stream's end is unknown. end() only reads ringFound_, which readable()
    // below may set, so the end can become known one call after the ring is found.
    const std::int64_t last = end();
    if (last >= 0 && at_.frame >= last) {
        finish();
        return 0;
    }
    std::size_t n = frames;
    if (last >= 0) {
        n = framesBefore(at_, step, last, n);
    }
    // The ring may not have the input yet: what can be made now, the rest later.
    const std::int64_t ready = readable();
    // Once the whole sound can be read there is nothing to wait for, as gather gives silence past
    // the end. Otherwise n halves until its input fits, 1024 to 512 to 256, down to 0 when not
    // even one frame can be made.
    if (last < 0 || ready < last) {
        while (n > 0 && spanEnd(Resampler::needs(at_, step, n)) > ready) {
            n = n / 2;
        }
    }
    if (n == 0) {
        return 0;
    }
    const InputSpan span = Resampler::needs(at_, step, n);
    gather(span.first, span.count);
    at_ = resampler_.render(dst, n, at_, step, scratch_.data(), span.first, span.count);
    // Checked again so that the render giving the last frames already publishes the play as ended.
    if (last >= 0 && at_.frame >= last) {
        finish();
    }
    return n;
}

bool Voice::ringFound() {
    if (!ringFound_ && control_.ringGen.load(std::memory_order_acquire) == gen_) {
        ringStart_ = control_.ringStart.load(std::memory_order_acquire);
        control_.ring.release(ringStart_); // the last play's stream
        ringFound_ = true;
    }
    return ringFound_;
}

std::int64_t Voice::readable() {
    const auto head = static_cast<std::int64_t>(control_.headFrames);
    if (!control_.streamed || !ringFound()) {
        return head;
    }
    // With a head of 1000 frames and a stream that starts at ring position 5000 and is filled to
    // 5600, source frames below 1600 can be read.
    return head + static_cast<std::int64_t>(control_.ring.filledTo() - ringStart_);
}

std::int64_t Voice::end() const {
    const auto head = static_cast<std::int64_t>(control_.headFrames);
    if (!control_.streamed) {
        return head;
    }
    const std::uint64_t ringEnd = control_.ringEnd.load(std::memory_order_acquire);
    if (!ringFound_ || ringEnd == BufferControl::kOpenEnd) {
        return -1;
    }
    return head + static_cast<std::int64_t>(ringEnd - ringStart_);
}

std::uint64_t Voice::ringAt(std::int64_t frame) const {
    return ringStart_ +
           static_cast<std::uint64_t>(frame - static_cast<std::int64_t>(control_.headFrames));
}

// Fills scratch_ run by run, going round again where a run's origin changes or the ring gives
// fewer frames than asked. With a head of 1000 frames, 40 frames from -16 on are 16 of silence,
// then 24 from the head.
void Voice::gather(std::int64_t first, std::size_t count) {
    const auto head = static_cast<std::int64_t>(control_.headFrames);
    const std::int64_t last = end();
    float* dst = scratch_.data();
    for (std::int64_t frame = first, stop = first + static_cast<std::int64_t>(count);
         frame < stop;) {
        std::size_t n = 0;
        const float* src = nullptr;
        if (frame < 0) {
            n = static_cast<std::size_t>(std::min(stop, std::int64_t{0}) - frame);
        } else if (last >= 0 && frame >= last) {
            n = static_cast<std::size_t>(stop - frame);
        } else if (frame < head) {
            n = static_cast<std::size_t>(std::min(stop, head) - frame);
            src = &control_.head[2 * static_cast<std::size_t>(frame)];
        } else {
            src = control_.ring.at(ringAt(frame), static_cast<std::size_t>(stop - frame), n);
            if (n == 0) { // not kept: silence rather than another play's sound
                n = static_cast<std::size_t>(stop - frame);
                src = nullptr;
            }
        }
        if (src != nullptr) {
            std::copy_n(src, 2 * n, dst);
        } else {
            std::fill_n(dst, 2 * n, 0.0f);
        }
        dst += 2 * n;
        frame += static_cast<std::int64_t>(n);
    }
}

void Voice::release(std::uint32_t gen, SourcePosition at) {
    // Measured at the highest ratio, whatever the present one, so that a later speed-up from `at`
    // still finds the input it reaches back to.
    const std::int64_t before = Resampler::needs(at, kFastest, 1).first;
    if (gen == gen_ && ringFound_ && before > static_cast<std::int64_t>(control_.headFrames)) {
        control_.ring.release(std::min(ringAt(before), control_.ring.filledTo()));
    }
}

std::uint64_t Voice::positionAt(SourcePosition at) const {
    // The fraction's top bit is one half, so this rounds to the nearest frame. At a file rate of
    // 44100, frame 66150 gives 1500 ms.
    const std::int64_t nearest = at.frame + (at.fraction >> 31);
    const auto frames = static_cast<std::uint64_t>(std::max<std::int64_t>(0, nearest));
    const std::uint64_t ms = frames * 1000 / static_cast<std::uint64_t>(fileRate_);
    constexpr std::uint64_t kLongest = std::numeric_limits<std::int32_t>::max();
    return BufferControl::packPosition(gen_, static_cast<std::uint32_t>(std::min(ms, kLongest)));
}

// published_ is set in Dry too, so that a lane can keep the pair with its frames and store it once
// they are heard.
void Voice::publish() {
    published_ = state_ == State::PlayedOut
                     ? BufferControl::packPosition(gen_, BufferControl::kPlayedOut)
                     : positionAt(at_);
    if (!dry_) {
        control_.position.store(published_, std::memory_order_release);
    }
}

} // namespace drelvix
