#include "drelvix/Voice.h"

#include "drelvix/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <soxr.h>
#include <stdexcept>

namespace drelvix {

namespace {

constexpr std::size_t kBlockFrames = 1024;
constexpr std::size_t kInputFrames = 256;
// More than the fixed-rate converter holds back at any ratio it is used at.
constexpr std::size_t kHistoryFrames = 2048;
constexpr std::size_t kLongestFade = 1024;
// Longer than the variable-rate converter's filters.
constexpr std::size_t kPrimeFrames = 64;
// Silence after the sound, so that the variable-rate converter's output, a
// few samples late, follows it down to its end rather than stopping short.
constexpr std::size_t kTailFrames = 4;
constexpr double kRampSeconds = 0.005;
// The variable-rate converter is made for the fastest play (the highest rate a
// buffer takes on the slowest output); slower play has no lower limit.
constexpr double kMaxIoRatio = 100000.0 / 8000.0;

void copyFrames(float* dst, const float* src, std::size_t frames) {
    std::memmove(dst, src, frames * 2 * sizeof(float));
}

soxr* makeConverter(double ioRatio, unsigned long flags) {
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, flags);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr* converter = soxr_create(ioRatio, 1.0, 2, &error, nullptr, &quality, &runtime);
    if (error != nullptr) {
        throw std::runtime_error(error);
    }
    return converter;
}

} // namespace

Voice::Voice(BufferControl& control, int fileRate)
    : control_(control), fileRate_(fileRate), variable_(makeConverter(kMaxIoRatio, SOXR_VR)),
      block_(2 * kBlockFrames), input_(2 * (kHistoryFrames + kInputFrames)),
      history_(2 * kHistoryFrames), fade_(2 * kLongestFade) {}

Voice::~Voice() {
    soxr_delete(variable_);
    soxr_delete(fixed_);
}

bool Voice::render(float* out, std::size_t frames, double outputRate, Levels levels) {
    dry_ = levels == Levels::Dry;
    const bool running = control_.running.load(std::memory_order_acquire);
    if (running) {
        const std::uint32_t gen = control_.playGen.load(std::memory_order_acquire);
        if (gen != gen_) {
            restart(gen);
        }
    }
    if (!rendering() || !control_.loaded.load(std::memory_order_acquire)) {
        return false;
    }
    const int rampFrames = std::max(1, static_cast<int>(outputRate * kRampSeconds));
    if (!running && state_ == State::Playing) {
        setState(State::Stopping);
        stopLeft_ = rampFrames;
    }
    const bool stopping = state_ == State::Stopping;
    left_.setTarget(stopping ? 0.0f : gainLeft(), rampFrames);
    right_.setTarget(stopping ? 0.0f : gainRight(), rampFrames);
    const double ioRatio =
        std::min(control_.rate.load(std::memory_order_relaxed) / outputRate, kMaxIoRatio);

    for (std::size_t done = 0; done < frames && rendering();) {
        const std::size_t wanted = std::min(kBlockFrames, frames - done);
        const std::size_t got = produce(block_.data(), wanted, ioRatio, rampFrames);
        float* o = out + 2 * done;
        const float loudness = control_.loudnessGain; // set before `loaded`
        for (std::size_t i = 0; i < got; ++i) {
            o[2 * i] += block_[2 * i] * left_.next() * loudness;
            o[2 * i + 1] += block_[2 * i + 1] * right_.next() * loudness;
        }
        done += got;
        if (state_ == State::Stopping) {
            stopLeft_ -= static_cast<int>(got);
            if (stopLeft_ <= 0) {
                setState(State::Idle);
            }
        }
        if (got < wanted) {
            break;
        }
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

void Voice::setFeed(Feed next) {
    DRELVIX_ASSERT(next > feed_ &&
                   (next != Feed::Ended || feed_ != Feed::Head || !control_.streamed));
    feed_ = next;
}

void Voice::finish() {
    setState(state_ == State::Stopping ? State::Idle : State::PlayedOut);
}

// soxr_clear may free a converter's state for libsoxr to make anew on its next
// use (the fixed-rate one in this play's first block, the variable-rate one at
// its first rate change): with startPlain, the callback's only allocations.
void Voice::restart(std::uint32_t gen) {
    DRELVIX_ASSERT(gen != gen_);
    gen_ = gen;
    setState(State::Playing);
    feed_ = Feed::Head;
    if (mode_ == Mode::Variable) {
        soxr_clear(variable_);
    }
    if (mode_ == Mode::Fixed || (mode_ == Mode::Variable && plainRatio_ != 1.0)) {
        soxr_clear(fixed_);
    }
    mode_ = Mode::Start;
    headPos_ = inPos_ = inAvail_ = 0;
    pulled_ = 0;
    fadeFrames_ = historyEnd_ = skip_ = 0;
    std::fill(history_.begin(), history_.end(), 0.0f);
    left_.jump(gainLeft());
    right_.jump(gainRight());
    control_.ackGen.store(gen, std::memory_order_release);
    publish();
}

// A play goes through unchanged at the output's own rate, and through the
// fixed-rate converter at another rate (the better and cheaper of the two);
// the first rate change during play hands it to the variable-rate converter.
std::size_t Voice::produce(float* dst, std::size_t frames, double ioRatio, int fadeFrames) {
    if (mode_ == Mode::Start) {
        startPlain(ioRatio);
    }
    if (mode_ != Mode::Variable && ioRatio != plainRatio_) {
        startVariable(dst, frames, fadeFrames);
    }
    if (mode_ == Mode::Copy) {
        const std::size_t got = pull(dst, frames);
        keepHistory(dst, got);
        if (feed_ >= Feed::Ended) {
            finish();
        }
        return got;
    }
    return mode_ == Mode::Fixed ? convert(fixed_, dst, frames)
                                : convertVariable(dst, frames, ioRatio, fadeFrames);
}

// Makes the fixed-rate converter when a play starts at a ratio other than the
// last one made for: an allocation on the callback, once per such start.
void Voice::startPlain(double ioRatio) {
    plainRatio_ = ioRatio;
    mode_ = ioRatio == 1.0 ? Mode::Copy : Mode::Fixed;
    if (mode_ == Mode::Fixed && ioRatio != fixedRatio_) {
        soxr_delete(fixed_);
        fixed_ = makeConverter(ioRatio, 0);
        fixedRatio_ = ioRatio;
    }
}

// The history is a ring: it takes frames on every block of a play and is read
// only at the one change to the variable-rate converter.
void Voice::keepHistory(const float* src, std::size_t frames) {
    const std::size_t keep = std::min(frames, kHistoryFrames);
    src += 2 * (frames - keep);
    const std::size_t first = std::min(keep, kHistoryFrames - historyEnd_);
    copyFrames(&history_[2 * historyEnd_], src, first);
    copyFrames(history_.data(), src + 2 * first, keep - first);
    historyEnd_ = (historyEnd_ + keep) % kHistoryFrames;
}

// The variable-rate converter takes over in mid-play. Fed the frames that
// went before up to where the sound is heard, it goes on from there; it fades
// in over what the old path gives next, and only then the new rate applies.
void Voice::startVariable(float* scratch, std::size_t scratchFrames, int fadeFrames) {
    soxr_set_io_ratio(variable_, plainRatio_, 0);
    ioRatio_ = plainRatio_;
    fadeFrames_ = std::clamp<std::size_t>(static_cast<std::size_t>(fadeFrames), 1, kLongestFade);
    fadeDone_ = fadeHeld_ = 0;
    std::fill(fade_.begin(), fade_.end(), 0.0f);
    std::rotate(history_.begin(), history_.begin() + 2 * static_cast<std::ptrdiff_t>(historyEnd_),
                history_.end());
    historyEnd_ = 0;
    std::size_t owed = 0; // frames taken in but not yet heard
    if (mode_ == Mode::Fixed) {
        owed = std::min(kHistoryFrames,
                        static_cast<std::size_t>(std::lround(soxr_delay(fixed_) * plainRatio_)));
        std::size_t made = 0;
        soxr_process(fixed_, nullptr, 0, nullptr, fade_.data(), fadeFrames_, &made);
        fadeHeld_ = fadeFrames_;
    }
    // Primed with a few frames, the converter gives exactly one output frame
    // per ratio's worth of them once fed on: the first ones are dropped.
    const std::size_t prime = std::min(kPrimeFrames, kHistoryFrames - owed);
    skip_ = static_cast<std::size_t>(std::lround(static_cast<double>(prime) / plainRatio_));
    const float* in = &history_[2 * (kHistoryFrames - owed - prime)];
    for (std::size_t left = prime; left > 0;) {
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(variable_, in, left, &used, scratch, scratchFrames, &made);
        in += 2 * used;
        left -= used;
        skip_ -= std::min(skip_, made);
        if (used == 0 && made == 0) {
            break;
        }
    }
    copyFrames(&input_[2 * owed], &input_[2 * inPos_], inAvail_);
    copyFrames(input_.data(), &history_[2 * (kHistoryFrames - owed)], owed);
    inPos_ = 0;
    inAvail_ += owed;
    mode_ = Mode::Variable;
}

std::size_t Voice::convertVariable(float* dst, std::size_t frames, double ioRatio, int slewFrames) {
    if (ioRatio != ioRatio_ && fadeFrames_ == 0) {
        // Changes glide over the ramp time.
        soxr_set_io_ratio(variable_, ioRatio, static_cast<std::size_t>(slewFrames));
        ioRatio_ = ioRatio;
    }
    return convert(variable_, dst, frames);
}

std::size_t Voice::convert(soxr* converter, float* dst, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        if (inAvail_ == 0 && feed_ < Feed::Ended) {
            inPos_ = 0;
            inAvail_ = pull(input_.data(), kInputFrames);
            holdForFade(input_.data(), inAvail_);
        }
        if (inAvail_ == 0 && feed_ == Feed::Ended && converter == variable_) {
            std::fill_n(input_.begin(), 2 * kTailFrames, 0.0f);
            inPos_ = 0;
            inAvail_ = kTailFrames;
            pulled_ += kTailFrames;
            setFeed(Feed::Tail);
        }
        // No input at the end of the sound drains the converter; short of
        // input otherwise, it gives what it holds.
        const bool draining = feed_ >= Feed::Ended && inAvail_ == 0;
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error =
            soxr_process(converter, draining ? nullptr : &input_[2 * inPos_], inAvail_, &used,
                         dst + 2 * done, frames - done, &made);
        if (converter == fixed_) {
            keepHistory(&input_[2 * inPos_], used);
        }
        const std::size_t dropped = std::min(skip_, made);
        copyFrames(dst + 2 * done, dst + 2 * (done + dropped), made - dropped);
        skip_ -= dropped;
        crossfade(dst + 2 * done, made - dropped);
        inPos_ += used;
        inAvail_ -= used;
        done += made - dropped;
        if (error != nullptr || (used == 0 && made == 0)) {
            if (error != nullptr || draining) {
                finish();
            }
            break;
        }
    }
    return done;
}

void Voice::holdForFade(const float* src, std::size_t frames) {
    if (fadeHeld_ >= fadeFrames_) {
        return;
    }
    const std::size_t n = std::min(frames, fadeFrames_ - fadeHeld_);
    copyFrames(&fade_[2 * fadeHeld_], src, n);
    fadeHeld_ += n;
}

void Voice::crossfade(float* dst, std::size_t frames) {
    if (fadeFrames_ == 0) {
        return;
    }
    for (std::size_t i = 0; i < frames && fadeDone_ < fadeFrames_; ++i, ++fadeDone_) {
        const float in = static_cast<float>(fadeDone_ + 1) / static_cast<float>(fadeFrames_ + 1);
        dst[2 * i] = in * dst[2 * i] + (1.0f - in) * fade_[2 * fadeDone_];
        dst[2 * i + 1] = in * dst[2 * i + 1] + (1.0f - in) * fade_[2 * fadeDone_ + 1];
    }
    if (fadeDone_ == fadeFrames_) {
        fadeFrames_ = 0;
    }
}

std::size_t Voice::pull(float* dst, std::size_t frames) {
    DRELVIX_ASSERT(control_.loaded.load(std::memory_order_relaxed));
    std::size_t done = 0;
    if (headPos_ < control_.headFrames) {
        done = std::min(frames, control_.headFrames - headPos_);
        copyFrames(dst, &control_.head[2 * headPos_], done);
        headPos_ += done;
    }
    if (headPos_ == control_.headFrames) {
        if (control_.streamed) {
            done += pullRing(dst + 2 * done, frames - done);
        } else {
            setFeed(Feed::Ended);
        }
    }
    pulled_ += done;
    return done;
}

std::size_t Voice::pullRing(float* dst, std::size_t frames) {
    FrameRing& ring = control_.ring;
    if (feed_ == Feed::Head) {
        if (control_.ringGen.load(std::memory_order_acquire) != gen_) {
            return 0;
        }
        ring.skipTo(control_.ringStart.load(std::memory_order_acquire));
        setFeed(Feed::Ring);
    }
    std::size_t done = 0;
    while (done < frames) {
        std::size_t got = 0;
        const float* span = ring.readSpan(frames - done, got);
        if (got == 0) {
            break;
        }
        copyFrames(dst + 2 * done, span, got);
        ring.consume(got);
        done += got;
    }
    if (ring.readCount() == control_.ringEnd.load(std::memory_order_acquire)) {
        setFeed(Feed::Ended);
    }
    return done;
}

// What the converter holds has been taken in but not heard yet; at low rates
// that is most of a second of the file.
std::uint64_t Voice::heardFrames() const {
    const std::uint64_t taken = pulled_ - inAvail_;
    double held = 0.0;
    if (mode_ == Mode::Fixed) {
        held = soxr_delay(fixed_) * plainRatio_;
    } else if (mode_ == Mode::Variable) {
        held = soxr_delay(variable_) * ioRatio_;
    }
    return taken - std::min(taken, static_cast<std::uint64_t>(std::lround(held)));
}

void Voice::publish() {
    const std::uint64_t ms = heardFrames() * 1000 / static_cast<std::uint64_t>(fileRate_);
    constexpr std::uint64_t kLongest = std::numeric_limits<std::int32_t>::max();
    const auto value = state_ == State::PlayedOut
                           ? BufferControl::kPlayedOut
                           : static_cast<std::uint32_t>(std::min(ms, kLongest));
    published_ = BufferControl::packPosition(gen_, value);
    if (!dry_) {
        control_.position.store(published_, std::memory_order_release);
    }
}

} // namespace drelvix
