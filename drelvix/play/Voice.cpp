#include "drelvix/play/Voice.h"

#include "drelvix/shared/Assert.h"
#include "drelvix/shared/ErrorLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

namespace drelvix {

namespace {

constexpr std::size_t kBlockFrames = 1024;
constexpr double kRampSeconds = 0.005;
// The output rates a play is made ready for before the voice has ever been
// rendered: those of the sound server and paced outputs, and the usual card's.
constexpr std::array<double, 2> kLikelyOutputRates{48000.0, 44100.0};

// The head from its first frame: what a stage warms up on.
class HeadSource final : public FrameSource {
public:
    explicit HeadSource(const BufferControl& control) : control_(control) {}
    std::size_t pull(float* dst, std::size_t frames) override {
        const std::size_t n = std::min(frames, control_.headFrames - pos_);
        std::copy_n(&control_.head[2 * pos_], 2 * n, dst);
        pos_ += n;
        return n;
    }
    // Never: the warm-up stops short of the end, which the callback drains.
    bool ended() const override { return false; }

private:
    const BufferControl& control_;
    std::size_t pos_ = 0;
};

std::unique_ptr<ConvertStage> makeStage(ConvertStage::Kind kind, double ratio) {
    std::string reason;
    auto stage = ConvertStage::make(kind, ratio, reason);
    if (stage == nullptr) {
        writeErrorLine("cannot make a rate converter: " + reason);
    }
    return stage;
}

} // namespace

double Voice::ratioFor(std::int32_t rate, double outputRate) {
    return std::min(rate / outputRate, ConvertStage::kMaxRatio);
}

Voice::Voice(BufferControl& control, int fileRate)
    : control_(control), fileRate_(fileRate), block_(2 * kBlockFrames) {}

void Voice::prepare(std::uint32_t gen) {
    auto stages = std::make_unique<PlayStages>();
    stages->gen = gen;
    const std::int32_t rate = control_.rate.load(std::memory_order_relaxed);
    const bool loaded = control_.loaded.load(std::memory_order_acquire);
    const double lastRate = outputRate_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < stages->starts.size(); ++i) {
        if (i > 0 && lastRate != 0.0) {
            break;
        }
        const double ratio = ratioFor(rate, lastRate != 0.0 ? lastRate : kLikelyOutputRates[i]);
        auto& start = stages->starts[i];
        start =
            makeStage(ratio == 1.0 ? ConvertStage::Kind::Copy : ConvertStage::Kind::Fixed, ratio);
        if (start != nullptr && start->kind() == ConvertStage::Kind::Fixed && loaded) {
            HeadSource head(control_);
            start->warm(head);
        }
    }
    stages->variable = makeStage(ConvertStage::Kind::Variable, 1.0);
    mailbox_.offer(std::move(stages));
    changes_.freeSpent();
}

void Voice::prepareChange(std::int32_t rate) {
    const std::uint32_t gen = control_.playGen.load(std::memory_order_relaxed);
    const std::int32_t now = control_.rate.load(std::memory_order_relaxed);
    const double outputRate = outputRate_.load(std::memory_order_relaxed);
    if (rate == now || gen == warmedGen_ || outputRate == 0.0 ||
        !control_.running.load(std::memory_order_relaxed)) {
        return;
    }
    warmedGen_ = gen;
    auto stages = std::make_unique<PlayStages>();
    stages->gen = gen;
    stages->variable = makeStage(ConvertStage::Kind::Variable, 1.0);
    if (stages->variable != nullptr) {
        stages->variable->warmFor(ratioFor(now, outputRate));
    }
    changes_.offer(std::move(stages));
}

bool Voice::render(float* out, std::size_t frames, double outputRate, Levels levels) {
    dry_ = levels == Levels::Dry;
    if (outputRate_.load(std::memory_order_relaxed) != outputRate) {
        outputRate_.store(outputRate, std::memory_order_relaxed);
    }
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
    // Acquire: a stage warmed for the change is offered before the rate is set.
    const double ioRatio = ratioFor(control_.rate.load(std::memory_order_acquire), outputRate);

    const float loudness = control_.loudnessGain; // set before `loaded`
    for (std::size_t done = 0; done < frames && rendering();) {
        const std::size_t wanted = std::min(kBlockFrames, frames - done);
        const std::size_t got = produce(block_.data(), wanted, ioRatio, rampFrames);
        float* o = out + 2 * done;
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

// The last play's stages go back to the caller's thread to be freed.
void Voice::restart(std::uint32_t gen) {
    DRELVIX_ASSERT(gen != gen_);
    gen_ = gen;
    setState(State::Playing);
    feed_ = Feed::Head;
    if (stages_ != nullptr) {
        mailbox_.giveBack(stages_.release());
    }
    if (warmed_ != nullptr) {
        changes_.giveBack(warmed_.release());
    }
    handover_.cancel();
    stages_.reset(mailbox_.take(gen));
    stage_ = nullptr;
    heardBefore_ = 0.0;
    headPos_ = 0;
    left_.jump(gainLeft());
    right_.jump(gainRight());
    control_.ackGen.store(gen, std::memory_order_release);
    publish();
}

// A play goes through unchanged at the output's own rate, and through the
// fixed-rate converter at another rate (the better and cheaper of the two);
// the first rate change during play hands it to the variable-rate converter.
std::size_t Voice::produce(float* dst, std::size_t frames, double ioRatio, int fadeFrames) {
    if (stage_ == nullptr) {
        startStage(ioRatio);
        if (stage_ == nullptr) {
            finish(); // no stage could be made for this play
            return 0;
        }
    }
    if (stage_->kind() != ConvertStage::Kind::Variable && ioRatio != stage_->ratio()) {
        startVariable(dst, frames, fadeFrames);
    }
    if (!handover_.fading() && stage_->kind() == ConvertStage::Kind::Variable &&
        ioRatio != stage_->ratio()) {
        // Changes glide over the ramp time.
        stage_->setRatio(ioRatio, static_cast<std::size_t>(fadeFrames));
    }
    const std::size_t got =
        handover_.active() ? handover_.give(dst, frames) : stage_->give(dst, frames, *this);
    if (stage_->finished()) {
        finish();
    }
    return got;
}

// The start stage made for this ratio, warmed on the first frames of the
// head; at a ratio none was made for, the variable one.
void Voice::startStage(double ioRatio) {
    if (stages_ == nullptr) {
        return;
    }
    for (const auto& start : stages_->starts) {
        if (start != nullptr && start->ratio() == ioRatio) {
            stage_ = start.get();
        }
    }
    if (stage_ == nullptr && stages_->variable != nullptr) {
        stage_ = stages_->variable.get();
        stage_->setRatio(ioRatio, 0);
    }
    headPos_ = stage_ != nullptr ? static_cast<std::size_t>(stage_->pulled()) : 0;
}

// The variable stage takes over in mid-play: the one warmed for this ratio
// when the change was asked for, else the fresh one; without either, the
// play goes on at its first rate.
void Voice::startVariable(float* scratch, std::size_t scratchFrames, int fadeFrames) {
    if (warmed_ == nullptr) {
        warmed_.reset(changes_.take(gen_));
    }
    ConvertStage* variable = stages_->variable.get();
    if (warmed_ != nullptr && warmed_->variable != nullptr &&
        warmed_->variable->warmedFor() == stage_->ratio()) {
        variable = warmed_->variable.get();
    }
    if (variable == nullptr || variable == stage_) {
        return;
    }
    handover_.begin(*stage_, *variable, *this, static_cast<std::size_t>(fadeFrames), scratch,
                    scratchFrames);
    heardBefore_ += stage_->heard();
    stage_ = variable;
}

std::size_t Voice::pull(float* dst, std::size_t frames) {
    DRELVIX_ASSERT(control_.loaded.load(std::memory_order_relaxed));
    std::size_t done = 0;
    if (headPos_ < control_.headFrames) {
        done = std::min(frames, control_.headFrames - headPos_);
        std::memmove(dst, &control_.head[2 * headPos_], done * 2 * sizeof(float));
        headPos_ += done;
    }
    if (headPos_ == control_.headFrames) {
        if (control_.streamed) {
            done += pullRing(dst + 2 * done, frames - done);
        } else {
            setFeed(Feed::Ended);
        }
    }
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
        std::memmove(dst + 2 * done, span, got * 2 * sizeof(float));
        ring.consume(got);
        done += got;
    }
    if (ring.readCount() == control_.ringEnd.load(std::memory_order_acquire)) {
        setFeed(Feed::Ended);
    }
    return done;
}

double Voice::heardInput() const {
    return heardBefore_ + (stage_ != nullptr ? stage_->heard() : 0.0);
}

std::uint64_t Voice::positionAt(double input) const {
    const auto frames = static_cast<std::uint64_t>(std::max(0L, std::lround(input)));
    const std::uint64_t ms = frames * 1000 / static_cast<std::uint64_t>(fileRate_);
    constexpr std::uint64_t kLongest = std::numeric_limits<std::int32_t>::max();
    return BufferControl::packPosition(gen_, static_cast<std::uint32_t>(std::min(ms, kLongest)));
}

void Voice::publish() {
    published_ = state_ == State::PlayedOut
                     ? BufferControl::packPosition(gen_, BufferControl::kPlayedOut)
                     : positionAt(heardInput());
    if (!dry_) {
        control_.position.store(published_, std::memory_order_release);
    }
}

} // namespace drelvix
