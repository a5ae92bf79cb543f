/*
 * Ties a sound file's streamer and voice together through one shared control block, which the
 * owner's thread steers by atomics alone. Each play gets a new generation number, and the position
 * comes back stamped with the generation it belongs to, so a leftover from an earlier play is told
 * apart from the current one. Decoding starts with prepare, which play calls itself if nobody has.
 */
#include "drelvix/play/PlayBuffer.h"

#include "drelvix/play/Levels.h"
#include "drelvix/play/VoiceLane.h"
#include "drelvix/shared/Assert.h"
#include "drelvix/shared/ErrorLine.h"

#include <algorithm>
#include <limits>

namespace drelvix {

namespace {

constexpr std::int32_t kMinRate = 100;
constexpr std::int32_t kMaxRate = 100000;
constexpr std::int32_t kMinRingSeconds = 1;
constexpr std::int32_t kMaxRingSeconds = 10;

} // namespace

PlayBuffer::PlayBuffer(const std::string& path, std::int32_t sizeSetting) {
    std::string reason;
    auto source = SoundSource::open(path, reason);
    if (source == nullptr) {
        reportFileFailure(path, reason);
        // control_, voice_ and streamer_ stay null and sizeMs_ stays -1; the other methods test
        // control_ for this.
        return;
    }
    const int rate = source->rate();
    sizeMs_ = static_cast<std::int32_t>(std::min<std::int64_t>(
        source->frames() * 1000 / rate, std::numeric_limits<std::int32_t>::max()));
    // The ring holds what streams after the head: the set seconds of it, less
    // for a shorter rest, but never so little that the worker cannot keep ahead.
    const auto seconds = std::clamp(sizeSetting, kMinRingSeconds, kMaxRingSeconds);
    // At 44100 Hz with a setting of 2, the ring gets at least 11025 and at most 88200 frames,
    // before the history is added.
    const std::int64_t ringFrames =
        std::clamp(source->frames() - Streamer::headFrames(*source), std::int64_t{rate} / 4,
                   std::int64_t{seconds} * rate);
    // Besides, what a queued output may still render again.
    control_ = std::make_unique<BufferControl>(rate, static_cast<std::size_t>(ringFrames) +
                                                         VoiceLane::historyFrames());
    // The voice and the streamer are both given *control_; declared after it, they are destroyed
    // before it.
    voice_ = std::make_unique<Voice>(*control_, rate);
    streamer_ = std::make_unique<Streamer>(*control_, std::move(source), path,
                                           LoudnessSetting::fromEnvironment());
}

bool PlayBuffer::usable() const {
    DRELVIX_ASSERT(onOwner());
    return control_ != nullptr && !control_->failed.load();
}

std::int32_t PlayBuffer::sizeMs() const {
    return usable() ? sizeMs_ : -1;
}

void PlayBuffer::prepare() {
    DRELVIX_ASSERT(onOwner());
    if (control_ != nullptr && !prepared_) {
        prepared_ = true;
        streamer_->start();
    }
}

bool PlayBuffer::initialized() const {
    DRELVIX_ASSERT(onOwner());
    return control_ == nullptr || (prepared_ && control_->loaded.load());
}

void PlayBuffer::play() {
    // Set even when nothing can start, so that position() then gives -1 for a failed file instead
    // of 0.
    begun_ = true;
    if (!usable() || playing()) {
        return;
    }
    prepare();
    // The generation goes up before running is set, so a thread that acquires running as true also
    // sees the new number. Until a position with that number arrives, position() gives 0, and
    // playing() is true at once.
    control_->playGen.store(control_->playGen.load() + 1, std::memory_order_release);
    control_->running.store(true, std::memory_order_release);
}

void PlayBuffer::stop() {
    DRELVIX_ASSERT(onOwner());
    begun_ = true;
    if (control_ != nullptr) {
        control_->running.store(false, std::memory_order_release);
    }
}

bool PlayBuffer::playing() const {
    // running stays set when a sound plays out; the position of -1 is what ends the play here and
    // lets play() start again.
    return usable() && control_->running.load() && position() >= 0;
}

std::int32_t PlayBuffer::position() const {
    if (!usable() || !control_->running.load()) {
        return begun_ ? -1 : 0;
    }
    const std::uint64_t packed = control_->position.load(std::memory_order_acquire);
    // Generation in the upper half, milliseconds in the lower, read in one load so that they
    // belong together: generation 3 at 1500 ms is (3 << 32) + 1500.
    if (static_cast<std::uint32_t>(packed >> 32) != control_->playGen.load()) {
        return 0; // the callback has not begun this play yet
    }
    const auto ms = static_cast<std::uint32_t>(packed);
    return ms == BufferControl::kPlayedOut ? -1 : static_cast<std::int32_t>(ms);
}

void PlayBuffer::setVolume(std::int32_t volume) {
    volume_ = volume;
    applyGains();
}

void PlayBuffer::setBalance(std::int32_t balance) {
    balance_ = balance;
    applyGains();
}

void PlayBuffer::setRate(std::int32_t rate) {
    DRELVIX_ASSERT(onOwner());
    if (control_ != nullptr) {
        control_->rate.store(std::clamp(rate, kMinRate, kMaxRate), std::memory_order_relaxed);
    }
}

void PlayBuffer::applyGains() {
    DRELVIX_ASSERT(onOwner());
    if (control_ != nullptr) {
        // Both sides depend on volume and balance together, so a change to either works out both
        // gains again.
        const StereoGain gain = stereoGain(volume_, balance_);
        control_->gainLeft.store(gain.left);
        control_->gainRight.store(gain.right);
    }
}

} // namespace drelvix
