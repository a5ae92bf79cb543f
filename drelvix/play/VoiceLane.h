// One play buffer's part of a deep output queue. It keeps, for every frame
// still queued, what the voice gave at full level, the input position it is
// heard at, the levels that frame was given, and the play positions reached,
// so that a change can be applied again from any queued frame on: levels and
// a stop without asking the voice again, a new rate by reading the frames
// again at the new speed (see Retimer.h), a new play by starting the voice
// there. Positions are published when their frame is heard, not when it is
// rendered.
//
// Made on the caller's thread (it allocates); everything else runs on the
// thread of the queued output, within the mixer's render bracket.
#pragma once

#include "drelvix/play/LevelRamp.h"
#include "drelvix/play/Retimer.h"
#include "drelvix/play/Voice.h"
#include "drelvix/shared/Realtime.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace drelvix {

class VoiceLane {
public:
    // A power of two, well above the deepest queue the outputs ask for.
    static constexpr std::size_t kFrames = std::size_t{1} << 15;
    // Frames per recorded position: the precision of positions and the end.
    static constexpr std::size_t kStep = 240;

    VoiceLane();

    // What a change since the last render asks of the queued frames.
    enum class Change { None, Levels, Rate, Restart };
    Change change(Voice* voice) const DRELVIX_NONBLOCKING;

    // Renders frames [from, to): anew from the voice where `from` is the end of
    // what the lane holds or the voice starts a new play there, again at the
    // voice's new rate where it changed, and otherwise from what it holds;
    // with the present levels applied from `from` on. `rate` is the output's.
    // `to` is the end of what the lane holds, or beyond it.
    void render(Voice* voice, std::uint64_t from, std::uint64_t to,
                double rate) DRELVIX_NONBLOCKING;
    // Adds frames [from, to) at their levels into `out`.
    void mix(float* out, std::uint64_t from, std::uint64_t to) const DRELVIX_NONBLOCKING;
    // Publishes the last position reached at or before frame `heard`.
    // `voice` is the one attached now: marks of an earlier attach are dropped.
    void publish(Voice* voice, std::uint64_t heard) DRELVIX_NONBLOCKING;

private:
    struct Applied {
        Voice* voice = nullptr;
        std::uint64_t epoch = 0; // the voice's attach: 0 for none
        std::uint32_t gen = 0;
        bool running = false;
        float left = 1.0f;
        float right = 1.0f;
        std::int32_t rate = 0;
    };
    struct Mark {
        std::uint64_t end;
        std::uint64_t packed;
    };
    static constexpr std::size_t kMarks = 2 * kFrames / kStep;
    static constexpr std::uint64_t kNothing = ~std::uint64_t{0};
    static constexpr std::size_t kMask = kFrames - 1;

    Applied wanted(Voice* voice) const DRELVIX_NONBLOCKING;
    bool idle() const DRELVIX_NONBLOCKING { return validTo_ != kNothing; }
    void renderVoice(std::uint64_t from, std::uint64_t to, double rate) DRELVIX_NONBLOCKING;
    // The voice's next frames, cleared first, and the input position of each.
    bool take(float* dry, double* inputs, std::size_t frames, double rate) DRELVIX_NONBLOCKING;
    // Frames [from, to) read again at `ratio` (`rate` is the output's), `to`
    // the end of what the lane holds; false when the retimer cannot take them
    // (the change then applies from the next new frame).
    bool retime(std::uint64_t from, std::uint64_t to, double ratio,
                double rate) DRELVIX_NONBLOCKING;
    void addMark(std::uint64_t end, std::uint64_t packed) DRELVIX_NONBLOCKING;
    void dropMarksAfter(std::uint64_t frame) DRELVIX_NONBLOCKING;

    std::unique_ptr<float[]> dry_;
    std::unique_ptr<float[]> gains_;
    std::unique_ptr<double[]> inputs_;
    std::uint64_t end_ = 0;
    Applied applied_;
    LevelRamp left_{0.0f};
    LevelRamp right_{0.0f};
    // The frames that hold sound of the lane: from validFrom_ to validTo_,
    // which is kNothing while the lane plays (idle once its levels reach
    // nothing with nothing to play).
    std::uint64_t validFrom_ = 0;
    std::uint64_t validTo_ = 0;
    std::uint64_t playFrom_ = 0; // the frame the present play starts at
    double lastInput_ = 0.0;     // the voice's, after its last render
    Retimer retimer_;
    // The voice, asked for frames by the retimer.
    class Feed final : public TimedSource {
    public:
        Feed(VoiceLane& lane, double rate) : lane_(lane), rate_(rate) {}
        // In short steps: positions within a step are spread evenly, and the
        // voice may be gliding to its new rate.
        bool take(float* dst, double* inputs, std::size_t frames) DRELVIX_NONBLOCKING override {
            constexpr std::size_t kShort = 16;
            bool any = false;
            for (std::size_t done = 0; done < frames; done += kShort) {
                const std::size_t n = std::min(kShort, frames - done);
                any = lane_.take(dst + 2 * done, inputs + done, n, rate_) || any;
            }
            return any;
        }

    private:
        VoiceLane& lane_;
        double rate_;
    };
    std::array<Mark, kMarks> marks_{};
    std::size_t firstMark_ = 0;
    std::size_t markCount_ = 0;
};

} // namespace drelvix
