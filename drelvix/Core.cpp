/*
 * Turns calls on numbered buffers into calls on PlayBuffer objects and keeps the mixer and the
 * output in step with them. Numbers are resolved by find, whose null for an invalid number or an
 * empty slot makes a call do nothing or return 0 or -1. The device needs both primary_ and a
 * prepared buffer, in either order, so initPrimary and prepareBuf each try to open it.
 */
#include "drelvix/Core.h"

#include "engine/Drelvix.h"

#include <algorithm>
#include <cmath>

namespace drelvix {

Core& Core::instance() {
    static Core core;
    return core;
}

Core::~Core() {
    // The output closes first, while the voices its mixer refers to still exist.
    output_.close();
    // Buffer numbers start at 1 and index the array directly, hence its one extra slot.
    for (std::int32_t n = 1; n <= Mixer::kBuffers; ++n) {
        destroyBuf(n);
    }
}

PlayBuffer* Core::find(std::int32_t n) const {
    return Mixer::validNumber(n) ? buffers_[n].get() : nullptr;
}

bool Core::anyPrepared() const {
    return std::any_of(buffers_.begin(), buffers_.end(),
                       [](const auto& b) { return b != nullptr && b->prepared(); });
}

void Core::initPrimary() {
    primary_ = true;
    if (anyPrepared()) {
        output_.open();
    }
}

void Core::destroyPrimary() {
    primary_ = false;
    // Buffers are stopped but keep their slots, so they need no new createBuf after the next
    // initPrimary.
    for (const auto& buffer : buffers_) {
        if (buffer != nullptr) {
            buffer->stop();
        }
    }
    output_.close();
}

void Core::createBuf(std::int32_t n, const char* path, std::int32_t size) {
    if (!Mixer::validNumber(n)) {
        return;
    }
    // A number already in use is replaced: its old buffer leaves the mixer before the new one
    // takes the slot.
    destroyBuf(n);
    buffers_[n] = std::make_unique<PlayBuffer>(path != nullptr ? path : "", size);
    // A buffer without a voice is not mixed but stays in its slot and still answers queries.
    if (Voice* voice = buffers_[n]->voice()) {
        mixer_.attach(n, voice);
    }
}

void Core::prepareBuf(std::int32_t n) {
    if (PlayBuffer* buffer = find(n)) {
        buffer->prepare();
        // playBuf comes through here too, so open is also called when the output is already open.
        if (primary_) {
            output_.open();
        }
    }
}

void Core::playBuf(std::int32_t n) {
    PlayBuffer* buffer = find(n);
    if (buffer == nullptr) {
        return;
    }
    if (!primary_) {
        buffer->stop(); // with no output, play ends at once
        return;
    }
    // A caller may play without preparing first; this also opens the output before play starts.
    prepareBuf(n);
    buffer->play();
    mixer_.changed();
}

void Core::stopBuf(std::int32_t n) {
    if (PlayBuffer* buffer = find(n)) {
        buffer->stop();
        mixer_.changed();
    }
}

void Core::destroyBuf(std::int32_t n) {
    if (find(n) != nullptr) {
        // The mixer was given a bare pointer to this buffer's voice, so it must let go before the
        // buffer is destroyed.
        mixer_.detach(n);
        buffers_[n].reset();
    }
}

// Loaded, and with an open output playing, so that a play starts on cue; a
// file that cannot play has nothing to wait for.
std::int32_t Core::isBufInitialized(std::int32_t n) const {
    const PlayBuffer* buffer = find(n);
    if (buffer == nullptr || !buffer->initialized()) {
        return 0;
    }
    // An output that is not open does not hold the answer back, so a loaded buffer gives 1 even
    // before initPrimary.
    return buffer->voice() == nullptr || !output_.isOpen() || output_.ready() ? 1 : 0;
}

void Core::volumeBuf(std::int32_t n, std::int32_t volume) {
    if (PlayBuffer* buffer = find(n)) {
        buffer->setVolume(volume);
        mixer_.changed();
    }
}

void Core::balancoBuf(std::int32_t n, std::int32_t balance) {
    if (PlayBuffer* buffer = find(n)) {
        buffer->setBalance(balance);
        mixer_.changed();
    }
}

void Core::frequencBuf(std::int32_t n, std::int32_t rate) {
    if (PlayBuffer* buffer = find(n)) {
        buffer->setRate(rate);
        mixer_.changed();
    }
}

std::int32_t Core::posCurrentPlay(std::int32_t n) const {
    const PlayBuffer* buffer = find(n);
    return buffer != nullptr ? buffer->position() : -1;
}

std::int32_t Core::sizeFileBuffer(std::int32_t n) const {
    const PlayBuffer* buffer = find(n);
    return buffer != nullptr ? buffer->sizeMs() : -1;
}

} // namespace drelvix

namespace drelvix {

namespace {
// Hundredths of a decibel: a peak of 0.5 gives -602. Zero has no logarithm and gives
// DRELVIX_NO_PEAK, which is also the floor for very quiet peaks.
std::int32_t peakCentiDb(float peak) {
    return peak > 0.0f ? std::max<std::int32_t>(
                             DRELVIX_NO_PEAK,
                             static_cast<std::int32_t>(std::lround(2000.0 * std::log10(peak))))
                       : DRELVIX_NO_PEAK;
}
} // namespace

// A gain is known once the buffer has loaded; 0 dB before.
std::int32_t Core::readOutput(std::int32_t n, std::int64_t* values, std::int32_t count) const {
    const PlayBuffer* buffer = find(n);
    const Voice* voice = buffer != nullptr && buffer->initialized() ? buffer->voice() : nullptr;
    const float gain = voice != nullptr ? voice->control().loudnessGain : 1.0f;
    // Readings are told apart by their place alone, so reordering them changes what a caller
    // reads.
    const std::int64_t all[DRELVIX_READINGS] = {
        static_cast<std::int64_t>(output_.meter().steps()),
        static_cast<std::int64_t>(output_.meter().lastSound()),
        static_cast<std::int64_t>(output_.underflows()),
        static_cast<std::int64_t>(output_.losses()),
        posCurrentPlay(n),
        std::lround(2000.0 * std::log10(gain)),
        static_cast<std::int64_t>(output_.meter().soundFrom()),
        output_.movedNowhere() ? 1 : 0,
        buffer != nullptr && buffer->playing() ? 1 : 0,
        sizeFileBuffer(n),
        peakCentiDb(output_.meter().lastSecondPeak(0)),
        peakCentiDb(output_.meter().lastSecondPeak(1)),
        static_cast<std::int64_t>(output_.reconnects()),
    };
    // A negative count fills nothing and a large one stops at DRELVIX_READINGS; a count of 5 gets
    // the first five.
    const std::int32_t filled = std::clamp<std::int32_t>(count, 0, DRELVIX_READINGS);
    std::copy(all, all + filled, values);
    return filled;
}

} // namespace drelvix
