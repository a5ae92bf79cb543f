// One step between a play's input and the output: a straight copy at the
// output's own rate, or one libsoxr converter (fixed or variable ratio). A
// stage takes input in, gives output out and says how much it holds; at every
// moment, in input frames,
//
//     pulled == heard + held
//
// where `heard` counts what it gave out at the ratio it gave it out at, and
// `held` what sits in its input, its converter and its primed output. Checked
// in debug builds after every give (for the variable-rate converter, which
// does not report the input it queues, as a bound: see checkCounts).
//
// Made, warmed and freed on a thread that may block (the caller's); the
// callback only gives, and changes the variable stage's ratio. Nothing here
// throws.
#pragma once

#include "drelvix/shared/Realtime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct soxr;

namespace drelvix {

// Where a stage draws its input from.
class FrameSource {
public:
    // Up to `frames` stereo frames into `dst`; fewer when no more are there yet.
    virtual std::size_t pull(float* dst, std::size_t frames) DRELVIX_NONBLOCKING = 0;
    // No more input will ever come.
    virtual bool ended() const DRELVIX_NONBLOCKING = 0;

protected:
    ~FrameSource() = default;
};

// The last frames a stage took in, for the variable stage to go on from.
class History {
public:
    // More than a warmed fixed stage holds unheard: its converter's delay and
    // its primed output, at any ratio.
    static constexpr std::size_t kFrames = 16384;

    // Empty for a stage that keeps none (the variable one).
    explicit History(bool keeps) : frames_(keeps ? 2 * kFrames : 0) {}
    void keep(const float* src, std::size_t frames) DRELVIX_NONBLOCKING;
    // The `frames` frames that end `back` frames before the last one kept.
    const float* before(std::size_t back, std::size_t frames) DRELVIX_NONBLOCKING;

private:
    std::vector<float> frames_;
    std::size_t end_ = 0;
    bool straight_ = true; // frames_ in order, the last kept at its end
};

class ConvertStage {
public:
    enum class Kind { Copy, Fixed, Variable };

    // Input frames per output frame of the fastest play: the variable stage is
    // made for it, slower play has no lower limit.
    static constexpr double kMaxRatio = 100000.0 / 8000.0;

    // Caller's thread. Null, with libsoxr's reason, when the converter cannot
    // be made. A variable stage starts at `ratio` once it takes over.
    static std::unique_ptr<ConvertStage> make(Kind kind, double ratio, std::string& reason);
    struct ConverterDeleter {
        void operator()(soxr* converter) const;
    };
    using Converter = std::unique_ptr<soxr, ConverterDeleter>;

    ~ConvertStage() = default;
    ConvertStage(const ConvertStage&) = delete;
    ConvertStage& operator=(const ConvertStage&) = delete;

    Kind kind() const { return kind_; }
    double ratio() const { return ratio_; }

    // Caller's thread, fixed stage, before the callback has it: gives its first
    // output from `source` (the start of the sound) now and keeps it to give
    // first, so that the callback finds libsoxr's memory grown.
    void warm(FrameSource& source);
    // Caller's thread, variable stage, before the callback has it: runs the
    // converter on silence until libsoxr has grown all its memory, then
    // settles it at `ratio`, the only one it may then take over at. How much
    // later than a fresh converter it gives the same sound is measured once
    // per ratio, on a twin warmed the same way.
    void warmFor(double ratio);
    // The ratio warmFor settled at; 0 for a fresh stage.
    double warmedFor() const { return warmedFor_; }

    // Callback. Up to `frames` frames of output into `dst`; fewer only when the
    // input is short for now, or at the end of the sound (then `finished`).
    std::size_t give(float* dst, std::size_t frames, FrameSource& source) DRELVIX_NONBLOCKING;
    bool finished() const { return finished_; }

    // Callback, variable stage: later output at this ratio, reached over
    // `slewFrames` output frames.
    void setRatio(double ratio, std::size_t slewFrames) DRELVIX_NONBLOCKING;

    std::uint64_t pulled() const { return pulled_; }
    double heard() const { return heard_; }
    double held() const;

    // Callback, at the hand-over from this copy or fixed stage to the variable
    // one: the input frames taken in but not heard yet (the newest of the
    // history, then the input not yet converted) go to `owed`, followed by
    // `primeFrames` frames heard just before them. The stage itself goes on
    // as it was.
    void surrender(float* owed, std::size_t& owedFrames,
                   std::size_t& primeFrames) DRELVIX_NONBLOCKING;
    // Callback, variable stage: goes on at `ratio` from the `primeFrames` heard
    // just before, then takes the `owedFrames` as its first input.
    void takeOver(double ratio, const float* prime, std::size_t primeFrames, const float* owed,
                  std::size_t owedFrames, float* scratch,
                  std::size_t scratchFrames) DRELVIX_NONBLOCKING;

private:
    ConvertStage(Kind kind, double ratio, soxr* converter);
    std::size_t giveReady(float* dst, std::size_t frames) DRELVIX_NONBLOCKING;
    // Also the warm-up's, on the caller's thread: not marked nonblocking.
    std::size_t convert(float* dst, std::size_t frames, FrameSource& source);
    // How many input frames to feed for `outFrames` more output, at most `most`.
    std::size_t feedSize(std::size_t outFrames, std::size_t most);
    // The ratio at this point of a glide.
    double currentRatio() const;
    void count(std::size_t given);
    void checkCounts() const;

    const Kind kind_;
    double ratio_;
    Converter converter_; // null for a copy stage
    std::vector<float> input_;
    std::size_t inPos_ = 0;
    std::size_t inAvail_ = 0;
    // Output made while warming, given before anything else.
    std::vector<float> ready_;
    std::size_t readyPos_ = 0;
    std::size_t readyAvail_ = 0;
    // The fixed-rate converter's output beyond what was asked for, given next.
    // libsoxr keeps such output in a buffer that grows (realloc) once enough
    // has gone through it without it ever running empty: asked for all it
    // has, it runs empty at every call.
    std::vector<float> spare_;
    std::size_t sparePos_ = 0;
    std::size_t spareAvail_ = 0;
    // The fixed-rate converter is fed in steps of one size, the same in its
    // warm-up as after: its buffers then fill the same way over and over,
    // and what the warm-up grew them to is all they ever need. Small enough
    // for spare_ to take a step's output.
    const std::size_t fixedFeed_;
    std::size_t firstFeed_ = 0; // the warm-up's first, longer step
    std::size_t skip_ = 0;      // output of the primed converter still to drop
    double warmedFor_ = 0.0;
    long lag_ = 0; // output frames a warmed converter gives before a fresh one would
    // A glide to `ratio_` under way: from `slewFrom_`, over `slewLength_` frames.
    double slewFrom_ = 0.0;
    std::size_t slewLength_ = 0;
    std::size_t slewDone_ = 0;
    bool tail_ = false;
    bool finished_ = false;
    std::uint64_t pulled_ = 0;
    double heard_ = 0.0;
    std::size_t handed_ = 0; // frames a variable stage took over from the old one
    double fastest_ = 0.0;   // the highest ratio a variable stage has run at
    double carry_ = 0.0;     // input owed to (or fed ahead of) the output asked for
    History history_{kind_ != Kind::Variable};
};

} // namespace drelvix
