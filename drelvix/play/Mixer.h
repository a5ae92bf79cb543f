// Sums the voices of the play buffers into the output. Voices come and go from
// the caller's thread without locks; the rendering runs on the output's thread.
//
// Two ways to render, never both at once: `render` gives the next frames at
// the levels of the moment (a device callback, the paced outputs, where
// little is queued); the queued side keeps a lane per buffer so that what is
// queued but not yet heard can be rendered again when something changes, and
// publishes positions as they are heard (a sound server's deep queue).
#pragma once

#include "drelvix/play/Voice.h"
#include "drelvix/play/VoiceLane.h"
#include "drelvix/shared/Realtime.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace drelvix {

class Mixer {
public:
    static constexpr int kBuffers = 16; // buffer numbers 1 to kBuffers

    static bool validNumber(std::int32_t n) { return n >= 1 && n <= kBuffers; }

    Mixer();
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // Caller's thread. Every attach is a voice the output has not seen before.
    void attach(std::int32_t n, Voice* voice);
    // Caller's thread, never the callback's (it would wait on itself). Returns
    // once no callback can still be using the voice.
    void detach(std::int32_t n);
    // Caller's thread: a play, stop, level or buffer changed; a queued output
    // hears of it through changeFd().
    void changed();
    // Readable after changed(); read it empty before rendering again.
    int changeFd() const { return changeFd_; }
    // The output's side while no output renders (between outputs): every play
    // under way ends now as if played out (its sound can no longer be heard);
    // a new play goes on as usual.
    void endPlays();

    // Callback thread. Writes `frames` stereo frames into `out`.
    void render(float* out, std::size_t frames, double rate) DRELVIX_NONBLOCKING;

    // The queued output's thread. Frames are counted from the first one ever
    // queued: rendered() is the end of what was queued.
    std::uint64_t rendered() const DRELVIX_NONBLOCKING { return end_; }
    // The next `frames` frames, from rendered() on.
    void renderQueued(float* out, std::size_t frames, double rate) DRELVIX_NONBLOCKING;
    // What changed that the queued frames do not have yet: nothing, only
    // levels (which a stream of steps, a fade, changes often), or a play.
    VoiceLane::Change pendingChange() DRELVIX_NONBLOCKING;
    // Frames [from, rendered()) again, with every change applied from `from` on.
    void renderAgain(float* out, std::uint64_t from, double rate) DRELVIX_NONBLOCKING;
    // Positions reached by frame `heard` are published.
    void heard(std::uint64_t frame) DRELVIX_NONBLOCKING;

private:
    // Every access to a voice from the output's side happens within this
    // bracket, which detach waits for. One thread at a time is in it.
    template <typename Body> void inRender(Body body) DRELVIX_NONBLOCKING;

    std::array<std::atomic<Voice*>, kBuffers + 1> voices_{};
    std::uint64_t attaches_ = 0; // caller's thread
    std::array<std::unique_ptr<VoiceLane>, kBuffers + 1> lanes_;
    std::uint64_t end_ = 0;
    std::atomic<bool> busy_{false};
    std::atomic<std::uint64_t> renders_{0};
    int changeFd_;
};

} // namespace drelvix
