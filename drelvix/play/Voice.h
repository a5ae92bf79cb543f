// The device callback's side of one play buffer: takes frames from the head and
// the ring, resamples them to the output's rate and adds them, ramped to the
// set levels, into the output. Every method runs on the device callback thread
// but construction, destruction (caller's thread, while detached) and
// prepare and prepareChange. It never locks, allocates, logs or touches the
// disk: the rate converters each play may need are made and warmed by those
// two, on the caller's thread, and freed there (see PlayStages.h).
#pragma once

#include "drelvix/play/ConvertStage.h"
#include "drelvix/play/Handover.h"
#include "drelvix/play/LevelRamp.h"
#include "drelvix/play/PlayStages.h"
#include "drelvix/shared/Realtime.h"
#include "drelvix/source/BufferControl.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace drelvix {

class Voice final : private FrameSource {
public:
    // Caller's thread, while no mixer holds the voice.
    Voice(BufferControl& control, int fileRate);

    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Caller's thread, before it asks for play `gen`: makes the stages that
    // play will need, warmed on the head when it is loaded. A converter that
    // cannot be made is reported on standard error; the play then goes on
    // without it (at the file's rate, or not at all).
    void prepare(std::uint32_t gen);
    // Caller's thread, before it sets the play's rate to `rate`: the first
    // change of a play under way hands it to a variable stage, made and
    // warmed here for the ratio it plays at now.
    void prepareChange(std::int32_t rate);

    // Whether render applies the buffer's levels and publishes its position
    // (Applied), or gives the sound at full level and only keeps the position
    // for whoever queues it (Dry: levels and position belong to the frame at
    // which they are heard).
    enum class Levels { Applied, Dry };

    // Callback thread. Adds the next `frames` stereo frames of this buffer into
    // `out`; true when it has a position to publish (see published()).
    bool render(float* out, std::size_t frames, double outputRate,
                Levels levels = Levels::Applied) DRELVIX_NONBLOCKING;
    // The (generation, milliseconds) pair of the last render that had one.
    std::uint64_t published() const DRELVIX_NONBLOCKING { return published_; }
    // The input frames of this play heard by the end of the last render.
    double heardInput() const DRELVIX_NONBLOCKING;
    // The (generation, milliseconds) pair of this play once `input` frames are heard.
    std::uint64_t positionAt(double input) const DRELVIX_NONBLOCKING;
    // The sound of this play has ended.
    bool playedOut() const DRELVIX_NONBLOCKING { return state_ == State::PlayedOut; }
    // Input frames per output frame for a play at `rate`.
    static double ratioFor(std::int32_t rate, double outputRate) DRELVIX_NONBLOCKING;
    BufferControl& control() const DRELVIX_NONBLOCKING { return control_; }
    // Set by the mixer as it attaches the voice (caller's thread, while no
    // mixer holds it): never the same for two attaches, so that a voice made
    // again where a freed one was is not taken for it.
    void attachAs(std::uint64_t epoch) { epoch_ = epoch; }
    std::uint64_t epoch() const DRELVIX_NONBLOCKING { return epoch_; }

private:
    // All below runs on the callback thread, within render.
    // Where the voice is in a play. Any state goes to Playing when a new
    // generation is asked for; otherwise only
    //   Playing -> Stopping (stop asked: ramp down) -> Idle (ramped down, or ended),
    //   Playing -> PlayedOut (the sound ended; published as played out).
    // Only Playing and Stopping render; Stopping and Idle no longer publish.
    enum class State { Idle, Playing, Stopping, PlayedOut };
    // Where the input comes from, only forward within a play:
    //   Head -> Ring -> Ended, or Head -> Ended for a sound all in the head.
    // Head: the head, the ring not yet found for this play; Ring: the ring from
    // this play's start; Ended: no more input.
    enum class Feed { Head, Ring, Ended };

    float gainLeft() const DRELVIX_NONBLOCKING;
    float gainRight() const DRELVIX_NONBLOCKING;
    bool rendering() const { return state_ == State::Playing || state_ == State::Stopping; }
    void setState(State next) DRELVIX_NONBLOCKING;
    void setFeed(Feed next) DRELVIX_NONBLOCKING;
    // The sound's output has ended.
    void finish() DRELVIX_NONBLOCKING;

    void restart(std::uint32_t gen) DRELVIX_NONBLOCKING;
    // One stage at a time gives the play's output: the start stage picked for
    // the play's first ratio, then, from the first rate change on, the
    // variable one, through the hand-over.
    std::size_t produce(float* dst, std::size_t frames, double ioRatio,
                        int fadeFrames) DRELVIX_NONBLOCKING;
    void startStage(double ioRatio) DRELVIX_NONBLOCKING;
    void startVariable(float* scratch, std::size_t scratchFrames,
                       int fadeFrames) DRELVIX_NONBLOCKING;
    std::size_t pull(float* dst, std::size_t frames) DRELVIX_NONBLOCKING override;
    bool ended() const DRELVIX_NONBLOCKING override { return feed_ == Feed::Ended; }
    std::size_t pullRing(float* dst, std::size_t frames) DRELVIX_NONBLOCKING;
    void publish() DRELVIX_NONBLOCKING;

    BufferControl& control_;
    const int fileRate_;
    std::uint64_t epoch_ = 0;
    // The output's rate at the last render, for prepare and prepareChange (0: not
    // rendered yet).
    std::atomic<double> outputRate_{0.0};
    StageMailbox mailbox_;
    StageMailbox changes_;               // a warmed variable stage for the first change
    std::uint32_t warmedGen_ = 0;        // caller's: the play the last one was made for
    std::unique_ptr<PlayStages> stages_; // this play's, taken from the mailbox
    std::unique_ptr<PlayStages> warmed_; // this play's, taken from changes_
    ConvertStage* stage_ = nullptr;      // the one giving output; null until the play starts
    double heardBefore_ = 0.0;           // input frames heard through earlier stages
    Handover handover_;
    std::vector<float> block_;

    std::uint32_t gen_ = 0;
    State state_ = State::Idle;
    Feed feed_ = Feed::Head;
    int stopLeft_ = 0;
    std::size_t headPos_ = 0;
    LevelRamp left_;
    LevelRamp right_;
    bool dry_ = false;
    std::uint64_t published_ = 0;
};

} // namespace drelvix
