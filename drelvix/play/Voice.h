// The output's side of one play buffer: reads the sound from the head and the
// ring by its position in the source, converts it to the output's rate and
// adds it, ramped to the set levels, into the output. A play's whole state is
// where it is in the source and how fast it moves, so a queued output can take
// it back to any frame it has queued and render from there again.
//
// Every method runs on the output's thread (within the mixer's render
// bracket) but construction and destruction (caller's thread, while no mixer
// holds the voice) and attachAs. Nothing here locks, allocates, logs or touches
// the disk: the converter's tables and the voice's scratch are made with it.
#pragma once

#include "drelvix/play/LevelRamp.h"
#include "drelvix/play/Resampler.h"
#include "drelvix/play/SourcePosition.h"
#include "drelvix/shared/Realtime.h"
#include "drelvix/source/BufferControl.h"

#include <cstdint>
#include <vector>

namespace drelvix {

class Voice {
public:
    // Caller's thread, while no mixer holds the voice.
    Voice(BufferControl& control, int fileRate);

    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Whether render applies the buffer's levels and publishes its position
    // (Applied), or gives the sound at full level and only keeps the position
    // for whoever queues it (Dry: levels and position belong to the frame at
    // which they are heard).
    enum class Levels { Applied, Dry };

    // Adds the next `frames` stereo frames of this buffer into `out`; true
    // when it has a position to publish (see published()).
    bool render(float* out, std::size_t frames, double outputRate,
                Levels levels = Levels::Applied) DRELVIX_NONBLOCKING;
    // The (generation, milliseconds) pair of the last render that had one.
    std::uint64_t published() const DRELVIX_NONBLOCKING { return published_; }
    // Where the last render began in the source, the step it read at and the
    // frames it gave.
    SourcePosition renderedFrom() const DRELVIX_NONBLOCKING { return renderedFrom_; }
    SourceStep renderedStep() const DRELVIX_NONBLOCKING { return renderedStep_; }
    std::size_t renderedFrames() const DRELVIX_NONBLOCKING { return renderedFrames_; }
    // The play of generation `gen` goes on from `at` (a position it rendered
    // and whose frames are still kept): a queued output renders again.
    void seek(std::uint32_t gen, SourcePosition at) DRELVIX_NONBLOCKING;
    // The frames of play `gen` before `at` will not be read again (Dry only:
    // an applied voice lets go of them as it goes).
    void release(std::uint32_t gen, SourcePosition at) DRELVIX_NONBLOCKING;
    // The (generation, milliseconds) pair of this play at `at`.
    std::uint64_t positionAt(SourcePosition at) const DRELVIX_NONBLOCKING;
    // The sound of this play has ended.
    bool playedOut() const DRELVIX_NONBLOCKING { return state_ == State::PlayedOut; }
    BufferControl& control() const DRELVIX_NONBLOCKING { return control_; }
    // Set by the mixer as it attaches the voice (caller's thread, while no
    // mixer holds it): never the same for two attaches, so that a voice made
    // again where a freed one was is not taken for it.
    void attachAs(std::uint64_t epoch) { epoch_ = epoch; }
    std::uint64_t epoch() const DRELVIX_NONBLOCKING { return epoch_; }

private:
    // Where the voice is in a play. Any state goes to Playing when a new
    // generation is asked for (or a queued output takes it back); otherwise only
    //   Playing -> Stopping (stop asked: ramp down) -> Idle (ramped down, or ended),
    //   Playing -> PlayedOut (the sound ended; published as played out).
    // Only Playing and Stopping render; Stopping and Idle no longer publish.
    enum class State { Idle, Playing, Stopping, PlayedOut };

    float gainLeft() const DRELVIX_NONBLOCKING;
    float gainRight() const DRELVIX_NONBLOCKING;
    bool rendering() const { return state_ == State::Playing || state_ == State::Stopping; }
    void setState(State next) DRELVIX_NONBLOCKING;
    void finish() DRELVIX_NONBLOCKING;
    void restart(std::uint32_t gen) DRELVIX_NONBLOCKING;

    // Converts up to `frames` frames from the present position; fewer where
    // the ring has not got the input yet, or the sound ends.
    std::size_t produce(float* dst, std::size_t frames, SourceStep step) DRELVIX_NONBLOCKING;
    // The ring holds this play's stream after the head (its start found).
    bool ringFound() DRELVIX_NONBLOCKING;
    // One past the last source frame of this play that can be read now, and
    // the sound's end once known (-1 before).
    std::int64_t readable() DRELVIX_NONBLOCKING;
    std::int64_t end() const DRELVIX_NONBLOCKING;
    // Source frames [first, first + count) into scratch_, silence outside the sound.
    void gather(std::int64_t first, std::size_t count) DRELVIX_NONBLOCKING;
    std::uint64_t ringAt(std::int64_t frame) const DRELVIX_NONBLOCKING;
    void publish() DRELVIX_NONBLOCKING;

    BufferControl& control_;
    const int fileRate_;
    std::uint64_t epoch_ = 0;
    Resampler resampler_;
    std::vector<float> block_;
    std::vector<float> scratch_;

    std::uint32_t gen_ = 0;
    State state_ = State::Idle;
    SourcePosition at_;
    SourcePosition renderedFrom_;
    SourceStep renderedStep_;
    std::size_t renderedFrames_ = 0;
    std::uint64_t ringStart_ = 0; // the ring position of this play's first frame after the head
    bool ringFound_ = false;
    int stopLeft_ = 0;
    LevelRamp left_;
    LevelRamp right_;
    bool dry_ = false;
    std::uint64_t published_ = 0;
};

} // namespace drelvix
