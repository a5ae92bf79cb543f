/*
 * Mixes numbered voices held in a table of atomic pointers, which the caller's thread fills and
 * clears while the output's thread reads it. Every pass over the table runs inside one bracket,
 * whose busy flag and pass count tell detach when a removed voice is out of use. On the queued
 * side, end_ counts the frames rendered so far, and each lane is rendered first and then mixed
 * into the output.
 */
#include "drelvix/play/Mixer.h"

#include "drelvix/shared/Assert.h"

#include <algorithm>
#include <chrono>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace drelvix {

Mixer::Mixer() : changeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    for (auto& lane : lanes_) {
        lane = std::make_unique<VoiceLane>();
    }
}

Mixer::~Mixer() {
    if (changeFd_ >= 0) {
        ::close(changeFd_);
    }
}

void Mixer::attach(std::int32_t n, Voice* voice) {
    DRELVIX_ASSERT(validNumber(n) && voices_[n].load(std::memory_order_relaxed) == nullptr);
    // Numbered before the store, since the store is what makes the voice visible to the output's
    // thread.
    voice->attachAs(++attaches_);
    voices_[n].store(voice);
    changed();
}

void Mixer::detach(std::int32_t n) {
    DRELVIX_ASSERT(validNumber(n));
    voices_[n].store(nullptr);
    // A render that began before the store may still hold the voice; one that
    // begins after it cannot see it.
    const std::uint64_t seen = renders_.load();
    // Either sign is enough: a cleared flag means no pass is under way, a moved count that the
    // pass which might hold the voice is over. Without the count, back-to-back passes could
    // prolong the wait.
    while (busy_.load() && renders_.load() == seen) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    changed();
}

void Mixer::changed() {
    const std::uint64_t one = 1;
    // An eventfd adds its writes up, so several changes before a read are taken in by that one
    // read.
    [[maybe_unused]] const auto written = ::write(changeFd_, &one, sizeof one);
}

void Mixer::endPlays() {
    inRender([&] {
        for (int n = 1; n <= kBuffers; ++n) {
            if (Voice* voice = voices_[n].load()) {
                BufferControl& control = voice->control();
                const std::uint32_t gen = control.playGen.load(std::memory_order_acquire);
                // Stored before the position's release, so a reader that acquires this position
                // sees the ended generation too.
                control.endedGen.store(gen, std::memory_order_relaxed);
                control.position.store(BufferControl::packPosition(gen, BufferControl::kPlayedOut),
                                       std::memory_order_release);
            }
        }
    });
    changed();
}

template <typename Body> void Mixer::inRender(Body body) {
    [[maybe_unused]] const bool someoneIn = busy_.exchange(true);
    DRELVIX_ASSERT(!someoneIn);
    body();
    renders_.fetch_add(1);
    busy_.store(false);
}

void Mixer::render(float* out, std::size_t frames, double rate) {
    std::fill(out, out + 2 * frames, 0.0f);
    inRender([&] {
        for (int n = 1; n <= kBuffers; ++n) {
            Voice* voice = voices_[n].load();
            if (voice != nullptr && !voice->control().playEndedWithoutOutput()) {
                voice->render(out, frames, rate);
            }
        }
    });
}

void Mixer::renderQueued(float* out, std::size_t frames, double rate) {
    std::fill(out, out + 2 * frames, 0.0f);
    inRender([&] {
        for (int n = 1; n <= kBuffers; ++n) {
            lanes_[n]->render(voices_[n].load(), end_, end_ + frames, rate);
            lanes_[n]->mix(out, end_, end_ + frames);
        }
    });
    end_ += frames;
}

VoiceLane::Change Mixer::pendingChange() {
    VoiceLane::Change most = VoiceLane::Change::None;
    inRender([&] {
        for (int n = 1; n <= kBuffers; ++n) {
            // Relies on Change's values rising with their weight, so the largest over all lanes
            // wins.
            most = std::max(most, lanes_[n]->change(voices_[n].load()));
        }
    });
    return most;
}

void Mixer::renderAgain(float* out, std::uint64_t from, double rate) {
    DRELVIX_ASSERT(from <= end_ && end_ - from <= VoiceLane::kFrames);
    std::fill(out, out + 2 * (end_ - from), 0.0f);
    inRender([&] {
        for (int n = 1; n <= kBuffers; ++n) {
            // end_ stays where it is, so the next renderQueued carries on from the same frame.
            lanes_[n]->render(voices_[n].load(), from, end_, rate);
            lanes_[n]->mix(out, from, end_);
        }
    });
}

void Mixer::heard(std::uint64_t frame) {
    inRender([&] {
        for (int n = 1; n <= kBuffers; ++n) {
            Voice* voice = voices_[n].load();
            // A play ended for want of an output keeps its end.
            if (voice == nullptr || !voice->control().playEndedWithoutOutput()) {
                lanes_[n]->publish(voice, frame);
            }
        }
    });
}

} // namespace drelvix
