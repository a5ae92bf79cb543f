// Plays a lane's queued sound again at a new rate, from any queued frame on.
// Every frame the lane holds carries the input position at which it is heard;
// the retimer reads those frames again at the new speed (a windowed-sinc
// interpolator, a low-pass too where they are read faster), then what the
// voice gives after them, until the voice's own output runs at the new rate.
// A short fade then hands back to the voice's frames as they are. The voice's
// converter is never rewound: it goes on from where it was.
//
// Made on the caller's thread (it allocates); everything else runs on the
// thread of the queued output.
#pragma once

#include "drelvix/shared/Realtime.h"

#include <cstddef>
#include <memory>

namespace drelvix {

// Frames with the input position each one is heard at.
class TimedSource {
public:
    // `frames` frames into `dst` (cleared) and their positions into
    // `inputs`; false when no more will come.
    virtual bool take(float* dst, double* inputs, std::size_t frames) DRELVIX_NONBLOCKING = 0;

protected:
    ~TimedSource() = default;
};

class Retimer {
public:
    // What a rate change may take again (twice a lane's frames, for the lane's
    // frames put before what still waits from an earlier change).
    static constexpr std::size_t kFrames = std::size_t{1} << 16;
    // Frames the source is asked for at a time.
    static constexpr std::size_t kStep = 240;

    Retimer();

    bool active() const DRELVIX_NONBLOCKING { return state_ != State::Off; }
    void stop() DRELVIX_NONBLOCKING { state_ = State::Off; }

    // Room for `count` frames a lane holds, put before what still waits here
    // from an earlier change (what is heard past `lastInput`, the position of
    // the lane's last frame); false when they do not fit. The caller then sets
    // them through frame() and input() and calls start().
    bool rewind(std::size_t count, double lastInput) DRELVIX_NONBLOCKING;
    float* frame(std::size_t i) DRELVIX_NONBLOCKING { return &frames_[2 * i]; }
    double* input(std::size_t i) DRELVIX_NONBLOCKING { return &inputs_[i]; }
    // Reads from frame `first` on at `ratio` input frames per output frame.
    void start(std::size_t first, double ratio) DRELVIX_NONBLOCKING;
    // Frames from now on at this ratio.
    void setRatio(double ratio) DRELVIX_NONBLOCKING { ratio_ = ratio; }

    // Up to `frames` frames into `dst` (cleared) and their positions into
    // `inputs`, drawing on `source` for more. Fewer once it is no longer
    // active: handed back to the source's frames, or the source ended.
    std::size_t render(float* dst, double* inputs, std::size_t frames,
                       TimedSource& source) DRELVIX_NONBLOCKING;

private:
    // Off -> Reading -> Fading -> Draining -> Off; rewind and start go to
    // Reading from any state.
    enum class State { Off, Reading, Fading, Draining };

    // Frames past the one read now, enough for the interpolator and beyond
    // the target position; false when the source ended before that.
    bool fill(std::size_t reach, TimedSource& source) DRELVIX_NONBLOCKING;
    void compact() DRELVIX_NONBLOCKING;
    // The frame at fractional position `x`, low-passed at `cut` of Nyquist.
    void interpolate(double x, double cut, float* out) const DRELVIX_NONBLOCKING;
    // The frames around the one read now come at the target ratio: the
    // source's own frames can be given as they are.
    bool steady() const DRELVIX_NONBLOCKING;

    std::unique_ptr<float[]> frames_;
    std::unique_ptr<double[]> inputs_;
    std::size_t end_ = 0;  // frames held
    std::size_t at_ = 0;   // inputs_[at_] <= target_ < inputs_[at_ + 1]
    std::size_t next_ = 0; // Fading and Draining: the next frame given as it is
    std::size_t faded_ = 0;
    double target_ = 0.0; // the input position of the next frame
    double ratio_ = 1.0;
    bool ended_ = false;
    State state_ = State::Off;
};

} // namespace drelvix
