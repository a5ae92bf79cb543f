// One play buffer's part of a deep output queue. It keeps, for every frame
// still queued, what the voice gave at full level and the levels that frame
// was given, and for every step of frames where in the source it began and how
// fast it read, with the play position reached at its end. So a change can be
// applied again from any queued frame on: levels and a stop without asking the
// voice again; a new rate by taking the voice back to where that frame is in
// the source and rendering on from there at the new speed; a new play by
// starting the voice there. Positions are published when their frame is
// heard, not when it is rendered.
//
// Made on the caller's thread (it allocates); everything else runs on the
// thread of the queued output, within the mixer's render bracket.
#pragma once

#include "drelvix/play/LevelRamp.h"
#include "drelvix/play/Resampler.h"
#include "drelvix/play/Voice.h"
#include "drelvix/shared/Realtime.h"

#include <array>
#include <cstdint>
#include <memory>

namespace drelvix {

class VoiceLane {
public:
    // A power of two, well above the deepest queue the outputs ask for.
    static constexpr std::size_t kFrames = std::size_t{1} << 15;
    // Frames per recorded step: the precision of positions and the end.
    static constexpr std::size_t kStep = 240;
    // Source frames a play's ring keeps behind what is heard, so that all a
    // lane holds can be rendered again at the fastest reading.
    static std::size_t historyFrames();

    VoiceLane();

    // What a change since the last render asks of the queued frames.
    enum class Change { None, Levels, Rate, Restart };
    Change change(Voice* voice) const DRELVIX_NONBLOCKING;

    // Renders frames [from, to): anew from the voice where `from` is the end of
    // what the lane holds or the voice starts a new play there, again from the
    // voice taken back to `from` where its rate changed, and otherwise from
    // what it holds; with the present levels applied from `from` on. `rate` is
    // the output's. `to` is the end of what the lane holds, or beyond it.
    void render(Voice* voice, std::uint64_t from, std::uint64_t to,
                double rate) DRELVIX_NONBLOCKING;
    // Adds frames [from, to) at their levels into `out`.
    void mix(float* out, std::uint64_t from, std::uint64_t to) const DRELVIX_NONBLOCKING;
    // Publishes the last position reached at or before frame `heard`, and lets
    // the voice go of the source before it. `voice` is the one attached now:
    // marks of an earlier attach are dropped.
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
    // One render of the voice: frames [start, end), of which the first
    // `made` have sound read from `from` on at `step`; `packed` is the play's
    // position at `end`.
    struct Mark {
        std::uint64_t start;
        std::uint64_t end;
        std::uint64_t made;
        SourcePosition from;
        SourceStep step;
        std::uint64_t packed;
        // Where frame `frame` (within the mark) is in the source.
        SourcePosition at(std::uint64_t frame) const DRELVIX_NONBLOCKING {
            return from.advanced(step, std::min(frame, start + made) - start);
        }
    };
    static constexpr std::size_t kMarks = 2 * kFrames / kStep;
    static constexpr std::uint64_t kNothing = ~std::uint64_t{0};
    static constexpr std::size_t kMask = kFrames - 1;

    Applied wanted(Voice* voice) const DRELVIX_NONBLOCKING;
    bool idle() const DRELVIX_NONBLOCKING { return validTo_ != kNothing; }
    void renderVoice(std::uint64_t from, std::uint64_t to, double rate) DRELVIX_NONBLOCKING;
    // Frames [from, to) again from the voice taken back to where frame `from`
    // is in the source, `to` the end of what the lane holds; false when no
    // kept render says where that is (the change then applies from the next
    // new frame).
    bool renderAgain(std::uint64_t from, std::uint64_t to, double rate) DRELVIX_NONBLOCKING;
    const Mark* markAt(std::uint64_t frame) const DRELVIX_NONBLOCKING;
    void addMark(const Mark& mark) DRELVIX_NONBLOCKING;
    void dropMarksAfter(std::uint64_t frame) DRELVIX_NONBLOCKING;

    std::unique_ptr<float[]> dry_;
    std::unique_ptr<float[]> gains_;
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
    std::array<Mark, kMarks> marks_{};
    std::size_t firstMark_ = 0;
    std::size_t markCount_ = 0;
};

} // namespace drelvix
