// The device callback's side of one play buffer: takes frames from the head and
// the ring, resamples them to the output's rate and adds them, ramped to the
// set levels, into the output. Every method runs on the device callback thread
// (construction and destruction aside: caller's thread, while detached). It
// never locks, logs or touches the disk; it allocates only through the
// converters when a play starts (see startPlain and restart).
#pragma once

#include "drelvix/BufferControl.h"
#include "drelvix/LevelRamp.h"

#include <cstdint>
#include <vector>

struct soxr;

namespace drelvix {

class Voice {
public:
    // Caller's thread, while no mixer holds the voice. Makes the variable-rate
    // converter here, off the callback.
    Voice(BufferControl& control, int fileRate);
    ~Voice();

    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;

    // Whether render applies the buffer's levels and publishes its position
    // (Applied), or gives the sound at full level and only keeps the position
    // for whoever queues it (Dry: levels and position belong to the frame at
    // which they are heard).
    enum class Levels { Applied, Dry };

    // Callback thread. Adds the next `frames` stereo frames of this buffer into
    // `out`; true when it has a position to publish (see published()).
    bool render(float* out, std::size_t frames, double outputRate, Levels levels = Levels::Applied);
    // The (generation, milliseconds) pair of the last render that had one.
    std::uint64_t published() const { return published_; }
    BufferControl& control() const { return control_; }

private:
    // All below runs on the callback thread, within render.
    enum class Mode { Start, Copy, Fixed, Variable };
    // Where the voice is in a play. Any state goes to Playing when a new
    // generation is asked for; otherwise only
    //   Playing -> Stopping (stop asked: ramp down) -> Idle (ramped down, or ended),
    //   Playing -> PlayedOut (the sound ended; published as played out).
    // Only Playing and Stopping render; Stopping and Idle no longer publish.
    enum class State { Idle, Playing, Stopping, PlayedOut };
    // Where the input comes from, only forward within a play:
    //   Head -> Ring -> Ended -> Tail, or Head -> Ended for a sound all in the head.
    // Head: the head, the ring not yet found for this play; Ring: the ring from
    // this play's start; Ended: no more input; Tail: silence after it fed to the
    // variable-rate converter.
    enum class Feed { Head, Ring, Ended, Tail };

    float gainLeft() const;
    float gainRight() const;
    bool rendering() const { return state_ == State::Playing || state_ == State::Stopping; }
    void setState(State next);
    void setFeed(Feed next);
    // The sound's output has ended.
    void finish();

    void restart(std::uint32_t gen);
    std::size_t produce(float* dst, std::size_t frames, double ioRatio, int fadeFrames);
    void startPlain(double ioRatio);
    void startVariable(float* scratch, std::size_t scratchFrames, int fadeFrames);
    std::size_t convertVariable(float* dst, std::size_t frames, double ioRatio, int slewFrames);
    std::size_t convert(soxr* converter, float* dst, std::size_t frames);
    void keepHistory(const float* src, std::size_t frames);
    void holdForFade(const float* src, std::size_t frames);
    void crossfade(float* dst, std::size_t frames);
    std::size_t pull(float* dst, std::size_t frames);
    std::size_t pullRing(float* dst, std::size_t frames);
    std::uint64_t heardFrames() const;
    void publish();

    BufferControl& control_;
    const int fileRate_;
    // Input frames per output frame: at the play's start, of the fixed-rate
    // converter (0: none made yet), of the variable-rate one.
    Mode mode_ = Mode::Start;
    double plainRatio_ = 1.0;
    double fixedRatio_ = 0.0;
    double ioRatio_ = 0.0;
    soxr* variable_;
    soxr* fixed_ = nullptr;
    std::vector<float> block_;
    std::vector<float> input_;
    // The last frames taken in before the variable-rate converter starts in
    // mid-play, and what the old path gives while the new one fades in.
    std::vector<float> history_;
    std::size_t historyEnd_ = 0;
    std::vector<float> fade_;
    std::size_t fadeFrames_ = 0; // 0: no crossfade under way
    std::size_t fadeDone_ = 0;
    std::size_t fadeHeld_ = 0;
    std::size_t skip_ = 0; // output of the primed converter still to drop

    std::uint32_t gen_ = 0;
    State state_ = State::Idle;
    Feed feed_ = Feed::Head;
    int stopLeft_ = 0;
    std::size_t headPos_ = 0;
    std::size_t inPos_ = 0;
    std::size_t inAvail_ = 0;
    std::uint64_t pulled_ = 0;
    LevelRamp left_;
    LevelRamp right_;
    bool dry_ = false;
    std::uint64_t published_ = 0;
};

} // namespace drelvix
