#include "drelvix/play/ConvertStage.h"

#include "drelvix/shared/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <soxr.h>
#include <utility>

namespace drelvix {

namespace {

constexpr std::size_t kInputFrames = 256;
// The most output a warmed stage keeps: enough for libsoxr to have grown its
// memory at the slowest rates.
constexpr std::size_t kReadyFrames = 16384;
// More than the fixed-rate converter makes from one feed.
constexpr std::size_t kSpareFrames = 8192;
// The fixed-rate converter's first feed in its warm-up, at most.
constexpr std::size_t kFirstFeedFrames = 8192;
// Longer than the variable-rate converter's filters.
constexpr std::size_t kPrimeFrames = 64;
// Silence after the sound, so that the variable-rate converter's output, a
// few samples late, follows it down to its end rather than stopping short.
constexpr std::size_t kTailFrames = 4;
// How far the counts may drift apart: libsoxr reports what it holds to a
// fraction of a frame.
constexpr double kCountSlack = 4.0;

// libsoxr's variable-rate converter keeps a buffer per level of its filter
// bank. Each one grows (realloc) once 32 KB have gone through it, and again
// whenever it must hold more than ever before; a level the ratio climbs to
// is emptied and starts over. Run on silence at a slow and at a fast ratio,
// each with one long block, every level grows past what play asks of it.
constexpr double kSlowWarmRatio = 0.3;
// libsoxr climbs its filter bank only at ratios with a fraction in them at
// every level: this one takes it to the top.
constexpr double kFastWarmRatio = 12.3;
constexpr std::size_t kSlowWarmFrames = 2048;
constexpr std::size_t kFastWarmFrames = 80000;
constexpr std::size_t kWarmBlockFrames = 8192;
// Back at the slow ratio briefly before settling at a slower one: what the
// fast run left in the filter bank comes out there, not at a much slower
// ratio, where it would be a great deal of output.
constexpr std::size_t kDrainFrames = 1024;
// Then settled at the ratio it will take over at (its level reached, the
// fades between levels done): the input of this much output, or at least
// a few frames.
constexpr double kSettleOutput = 8192.0;
constexpr std::size_t kSettleLeast = 64;
constexpr std::size_t kWarmOutputFrames = 1024;
// The step that measures a converter's timing: where in the input it rises,
// and how much input each call takes.
constexpr std::size_t kStepAt = 64;
constexpr std::size_t kStepFeed = 16;
constexpr std::size_t kStepMostInput = 8192;

// A stage's buffers are sized per kind, and may be empty: nothing is copied
// from or to them then (memmove takes no null pointer, even for nothing).
void copyFrames(float* dst, const float* src, std::size_t frames) {
    if (frames > 0) {
        std::memmove(dst, src, frames * 2 * sizeof(float));
    }
}

soxr* createConverter(ConvertStage::Kind kind, double ratio, std::string& reason) {
    const bool variable = kind == ConvertStage::Kind::Variable;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, variable ? SOXR_VR : 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr* converter = soxr_create(variable ? ConvertStage::kMaxRatio : ratio, 1.0, 2, &error,
                                  nullptr, &quality, &runtime);
    if (error != nullptr) {
        reason = error;
        soxr_delete(converter);
        return nullptr;
    }
    return converter;
}

// Takes whatever output `converter` has for the input it holds.
void drain(soxr* converter, const float* in, std::vector<float>& out) {
    const std::size_t frames = out.size() / 2;
    for (std::size_t made = frames; made == frames;) {
        soxr_process(converter, in, 0, nullptr, out.data(), frames, &made);
    }
}

// Feeds `inFrames` of silence at `ratio`, all output taken.
void runOnSilence(soxr* converter, double ratio, std::size_t inFrames,
                  const std::vector<float>& zeros, std::vector<float>& out) {
    soxr_set_io_ratio(converter, ratio, 0);
    for (std::size_t fed = 0; fed < inFrames;) {
        std::size_t used = 0;
        std::size_t got = 0;
        soxr_process(converter, zeros.data(), std::min(kInputFrames, inFrames - fed), &used,
                     out.data(), kWarmOutputFrames, &got);
        fed += used;
        if (got == kWarmOutputFrames) {
            drain(converter, zeros.data(), out);
        } else if (used == 0 && got == 0) {
            break;
        }
    }
}

// One block of silence taken in at once, then all its output.
void blockOfSilence(soxr* converter, const std::vector<float>& zeros, std::vector<float>& out) {
    std::size_t made = 0;
    soxr_process(converter, zeros.data(), zeros.size() / 2, nullptr, out.data(), 0, &made);
    drain(converter, zeros.data(), out);
}

void warmOnSilence(soxr* converter, double ratio) {
    const std::vector<float> zeros(2 * kWarmBlockFrames, 0.0f);
    std::vector<float> out(2 * kWarmOutputFrames);
    runOnSilence(converter, kSlowWarmRatio, kSlowWarmFrames, zeros, out);
    blockOfSilence(converter, zeros, out);
    runOnSilence(converter, kFastWarmRatio, kFastWarmFrames, zeros, out);
    blockOfSilence(converter, zeros, out);
    if (ratio < kSlowWarmRatio) {
        runOnSilence(converter, kSlowWarmRatio, kDrainFrames, zeros, out);
    }
    const auto settle = std::max(kSettleLeast, static_cast<std::size_t>(ratio * kSettleOutput));
    runOnSilence(converter, ratio, settle, zeros, out);
}

// The output frame, counted from now, at which a step from silence to full
// scale, kStepAt frames into the input, is half way up; -1 if never.
double stepCrossing(soxr* converter) {
    std::vector<float> in(2 * kStepFeed);
    std::vector<float> out(2 * kWarmOutputFrames);
    std::size_t fed = 0;
    std::size_t given = 0;
    float last = 0.0f;
    while (fed < kStepMostInput) {
        for (std::size_t i = 0; i < kStepFeed; ++i) {
            const float level = fed + i >= kStepAt ? 1.0f : 0.0f;
            in[2 * i] = level;
            in[2 * i + 1] = level;
        }
        std::size_t used = 0;
        std::size_t made = 0;
        const float* feed = in.data();
        soxr_process(converter, feed, kStepFeed, &used, out.data(), kWarmOutputFrames, &made);
        fed += used;
        while (made > 0) {
            for (std::size_t k = 0; k < made; ++k, ++given) {
                const float now = out[2 * k];
                if (now >= 0.5f) {
                    return static_cast<double>(given) - 1.0 + (0.5 - last) / (now - last);
                }
                last = now;
            }
            soxr_process(converter, feed, 0, &used, out.data(), kWarmOutputFrames, &made);
        }
    }
    return -1.0;
}

// How many output frames later than a fresh converter, set to `ratio`, one
// warmed for it gives the same sound. libsoxr does the same on the same
// calls, so a twin warmed the same way tells; once per ratio, the last few
// hundred ratios kept.
long warmedLag(double ratio) {
    constexpr std::size_t kKept = 256;
    static std::mutex mutex;
    static std::vector<std::pair<double, long>> known;
    static std::size_t next = 0; // the entry a new ratio replaces once all are taken
    const std::lock_guard lock(mutex);
    for (const auto& [r, lag] : known) {
        if (r == ratio) {
            return lag;
        }
    }
    std::string reason;
    const ConvertStage::Converter fresh(createConverter(ConvertStage::Kind::Variable, 1.0, reason));
    const ConvertStage::Converter twin(createConverter(ConvertStage::Kind::Variable, 1.0, reason));
    if (fresh == nullptr || twin == nullptr) {
        return 0;
    }
    soxr_set_io_ratio(fresh.get(), ratio, 0);
    const double freshAt = stepCrossing(fresh.get());
    warmOnSilence(twin.get(), ratio);
    soxr_set_io_ratio(twin.get(), ratio, 0);
    const double twinAt = stepCrossing(twin.get());
    const long lag = freshAt < 0.0 || twinAt < 0.0 ? 0 : std::lround(twinAt - freshAt);
    if (known.size() < kKept) {
        known.emplace_back(ratio, lag);
    } else {
        known[next] = {ratio, lag};
        next = (next + 1) % kKept;
    }
    return lag;
}

} // namespace

void History::keep(const float* src, std::size_t frames) {
    DRELVIX_ASSERT(!frames_.empty());
    const std::size_t keep = std::min(frames, kFrames);
    src += 2 * (frames - keep);
    const std::size_t first = std::min(keep, kFrames - end_);
    copyFrames(frames_.data() + 2 * end_, src, first);
    copyFrames(frames_.data(), src + 2 * first, keep - first);
    end_ = (end_ + keep) % kFrames;
    straight_ = end_ == 0;
}

const float* History::before(std::size_t back, std::size_t frames) {
    DRELVIX_ASSERT(back + frames <= kFrames);
    if (!straight_) {
        std::rotate(frames_.begin(), frames_.begin() + 2 * static_cast<std::ptrdiff_t>(end_),
                    frames_.end());
        end_ = 0;
        straight_ = true;
    }
    return frames_.data() + 2 * (kFrames - back - frames);
}

std::unique_ptr<ConvertStage> ConvertStage::make(Kind kind, double ratio, std::string& reason) {
    soxr* converter = nullptr;
    if (kind != Kind::Copy) {
        converter = createConverter(kind, ratio, reason);
        if (converter == nullptr) {
            return nullptr;
        }
    }
    return std::unique_ptr<ConvertStage>(new ConvertStage(kind, ratio, converter));
}

ConvertStage::ConvertStage(Kind kind, double ratio, soxr* converter)
    : kind_(kind), ratio_(ratio), converter_(converter),
      // A variable stage's first input is what the old stage had not given.
      input_(2 * ((kind == Kind::Variable ? History::kFrames
                   : kind == Kind::Fixed  ? kFirstFeedFrames
                                          : 0) +
                  kInputFrames)),
      ready_(kind == Kind::Fixed ? 2 * kReadyFrames : 0),
      spare_(kind == Kind::Fixed ? 2 * kSpareFrames : 0),
      fixedFeed_(static_cast<std::size_t>(
          std::clamp(ratio * kSpareFrames / 4.0, 1.0, static_cast<double>(kInputFrames)))) {}

void ConvertStage::ConverterDeleter::operator()(soxr* converter) const {
    soxr_delete(converter);
}

void ConvertStage::warm(FrameSource& source) {
    DRELVIX_ASSERT(kind_ == Kind::Fixed);
    // As much as the history can hold the input of, for a hand-over while
    // the primed output is still being given.
    const auto most = static_cast<std::size_t>(static_cast<double>(History::kFrames / 2) / ratio_);
    // One long step first: libsoxr grows each buffer of its filter chain by
    // what one step puts in it, to well above what the steps after need.
    firstFeed_ = static_cast<std::size_t>(
        std::clamp(0.9 * ratio_ * kSpareFrames, 1.0, static_cast<double>(kFirstFeedFrames)));
    readyAvail_ = convert(ready_.data(), std::min(kReadyFrames, most), source);
    // What was given is not heard yet: it waits in ready_.
    heard_ = 0.0;
}

void ConvertStage::warmFor(double ratio) {
    DRELVIX_ASSERT(kind_ == Kind::Variable && pulled_ == 0 && warmedFor_ == 0.0);
    warmOnSilence(converter_.get(), ratio);
    lag_ = warmedLag(ratio);
    warmedFor_ = ratio;
}

std::size_t ConvertStage::give(float* dst, std::size_t frames, FrameSource& source) {
    std::size_t done = giveReady(dst, frames);
    if (kind_ == Kind::Copy) {
        const std::size_t got = source.pull(dst + 2 * done, frames - done);
        pulled_ += got;
        history_.keep(dst + 2 * done, got);
        finished_ = source.ended();
        count(got);
        done += got;
    } else if (done < frames) {
        done += convert(dst + 2 * done, frames - done, source);
    }
    checkCounts();
    return done;
}

std::size_t ConvertStage::giveReady(float* dst, std::size_t frames) {
    const std::size_t n = std::min(frames, readyAvail_);
    copyFrames(dst, ready_.data() + 2 * readyPos_, n);
    readyPos_ += n;
    readyAvail_ -= n;
    const std::size_t m = std::min(frames - n, spareAvail_);
    copyFrames(dst + 2 * n, spare_.data() + 2 * sparePos_, m);
    sparePos_ += m;
    spareAvail_ -= m;
    count(n + m);
    return n + m;
}

// The variable converter takes in whatever it is given, so it is fed only
// what the output still asked for needs, the fractions carried on to the
// next feed: at a slow rate input is not drawn faster than it is heard.
std::size_t ConvertStage::feedSize(std::size_t outFrames, std::size_t most) {
    const double want = static_cast<double>(outFrames) * currentRatio() + carry_;
    const auto n = std::min(most, static_cast<std::size_t>(std::clamp(
                                      std::ceil(want), 1.0, static_cast<double>(kInputFrames))));
    // Only a whole frame fed ahead carries on: what a cap left out is asked
    // for again with the output still missing.
    carry_ = std::min(0.0, want - static_cast<double>(n));
    return n;
}

double ConvertStage::currentRatio() const {
    if (slewLength_ == 0) {
        return ratio_;
    }
    return slewFrom_ +
           (ratio_ - slewFrom_) * static_cast<double>(slewDone_) / static_cast<double>(slewLength_);
}

std::size_t ConvertStage::convert(float* dst, std::size_t frames, FrameSource& source) {
    std::size_t done = 0;
    bool fresh = false; // inAvail_ was pulled for this feed
    while (done < frames && !finished_) {
        if (inAvail_ == 0 && !source.ended()) {
            inPos_ = 0;
            const std::size_t feed = kind_ != Kind::Fixed ? feedSize(frames - done, kInputFrames)
                                     : firstFeed_ > 0     ? std::exchange(firstFeed_, 0)
                                                          : fixedFeed_;
            inAvail_ = source.pull(input_.data(), feed);
            pulled_ += inAvail_;
            fresh = true;
        }
        if (inAvail_ == 0 && source.ended() && kind_ == Kind::Variable && !tail_) {
            std::fill_n(input_.begin(), 2 * kTailFrames, 0.0f);
            inPos_ = 0;
            inAvail_ = kTailFrames;
            pulled_ += kTailFrames;
            tail_ = true;
        }
        // No input at the end of the sound drains the converter; short of
        // input otherwise, it gives what it holds.
        const bool draining = source.ended() && inAvail_ == 0;
        // What a variable stage took over is fed on as it is needed too.
        const std::size_t offered =
            kind_ == Kind::Variable && !fresh ? feedSize(frames - done, inAvail_) : inAvail_;
        fresh = false;
        std::size_t used = 0;
        std::size_t made = 0;
        // The fixed-rate converter is asked for all it has (see spare_).
        const bool fixed = kind_ == Kind::Fixed;
        float* out = fixed ? spare_.data() : dst + 2 * done;
        const soxr_error_t error =
            soxr_process(converter_.get(), draining ? nullptr : input_.data() + 2 * inPos_, offered,
                         &used, out, fixed ? kSpareFrames : frames - done, &made);
        if (fixed) {
            history_.keep(input_.data() + 2 * inPos_, used);
        }
        const std::size_t dropped = std::min(skip_, made);
        skip_ -= dropped;
        const std::size_t given = std::min(made - dropped, frames - done);
        copyFrames(dst + 2 * done, out + 2 * dropped, given);
        if (fixed) {
            sparePos_ = dropped + given;
            spareAvail_ = made - dropped - given;
        }
        inPos_ += used;
        inAvail_ -= used;
        count(given);
        done += given;
        if (error != nullptr || (used == 0 && made == 0)) {
            finished_ = error != nullptr || draining;
            break;
        }
    }
    return done;
}

void ConvertStage::count(std::size_t given) {
    if (slewLength_ == 0) {
        heard_ += static_cast<double>(given) * ratio_;
        return;
    }
    // Along a glide the ratio moves on a straight line, frame by frame.
    const std::size_t n = std::min(given, slewLength_ - slewDone_);
    const double step = (ratio_ - slewFrom_) / static_cast<double>(slewLength_);
    const double first = slewFrom_ + step * static_cast<double>(slewDone_ + 1);
    heard_ += static_cast<double>(n) * first +
              step * static_cast<double>(n) * static_cast<double>(n - (n > 0 ? 1 : 0)) / 2.0;
    heard_ += static_cast<double>(given - n) * ratio_;
    slewDone_ += n;
    if (slewDone_ == slewLength_) {
        slewLength_ = 0;
    }
}

void ConvertStage::setRatio(double ratio, std::size_t slewFrames) {
    DRELVIX_ASSERT(kind_ == Kind::Variable);
    soxr_set_io_ratio(converter_.get(), ratio, slewFrames);
    // A glide under way goes on from where it has got to.
    slewFrom_ = currentRatio();
    fastest_ = std::max(fastest_, ratio);
    slewLength_ = slewFrames;
    slewDone_ = 0;
    ratio_ = ratio;
}

double ConvertStage::held() const {
    double inConverter = 0.0;
    if (converter_ != nullptr) {
        inConverter = (soxr_delay(converter_.get()) - static_cast<double>(skip_)) * ratio_;
    }
    return static_cast<double>(inAvail_) + static_cast<double>(readyAvail_ + spareAvail_) * ratio_ +
           std::max(0.0, inConverter);
}

void ConvertStage::checkCounts() const {
#ifndef NDEBUG
    // A glide's ratio is only known at its ends, and after the sound's end
    // libsoxr no longer counts what it drains.
    if (slewLength_ != 0 || tail_ || finished_) {
        return;
    }
    const double unaccounted = static_cast<double>(pulled_) - heard_ - held();

    if (kind_ == Kind::Variable) {
        // The variable-rate converter does not count the input it queues
        // (what it was handed at the take-over, and a look-ahead that grows
        // with the fastest ratio it has run at): a bound, not an equality.
        DRELVIX_ASSERT(unaccounted >= -kCountSlack &&
                       unaccounted <= static_cast<double>(handed_) +
                                          2.0 * kInputFrames * std::max(1.0, fastest_) +
                                          kCountSlack);
    } else {
        DRELVIX_ASSERT(std::abs(unaccounted) <= kCountSlack);
    }
#endif
}

void ConvertStage::surrender(float* owed, std::size_t& owedFrames, std::size_t& primeFrames) {
    DRELVIX_ASSERT(kind_ != Kind::Variable);
    std::size_t unheard = 0; // taken in, not yet heard, in input frames
    if (kind_ == Kind::Fixed) {
        const double delay =
            soxr_delay(converter_.get()) + static_cast<double>(readyAvail_ + spareAvail_);
        unheard = std::min(History::kFrames, static_cast<std::size_t>(std::lround(delay * ratio_)));
    }
    copyFrames(owed, history_.before(0, unheard), unheard);
    copyFrames(owed + 2 * unheard, input_.data() + 2 * inPos_, inAvail_);
    owedFrames = unheard + inAvail_;
    primeFrames = std::min(kPrimeFrames, History::kFrames - unheard);
    copyFrames(owed + 2 * owedFrames, history_.before(unheard, primeFrames), primeFrames);
}

void ConvertStage::takeOver(double ratio, const float* prime, std::size_t primeFrames,
                            const float* owed, std::size_t owedFrames, float* scratch,
                            std::size_t scratchFrames) {
    DRELVIX_ASSERT(kind_ == Kind::Variable && pulled_ == 0 &&
                   (warmedFor_ == 0.0 || warmedFor_ == ratio));
    soxr_set_io_ratio(converter_.get(), ratio, 0);
    ratio_ = ratio;
    fastest_ = ratio;
    // Primed with a few frames, the converter gives exactly one output frame
    // per ratio's worth of them once fed on (after what a warmed one still
    // holds of its warm-up): the first ones are dropped.
    skip_ = static_cast<std::size_t>(
        std::max(0L, std::lround(static_cast<double>(primeFrames) / ratio) + lag_));
    for (std::size_t left = primeFrames; left > 0;) {
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(converter_.get(), prime, left, &used, scratch, scratchFrames, &made);
        prime += 2 * used;
        left -= used;
        skip_ -= std::min(skip_, made);
        if (used == 0 && made == 0) {
            break;
        }
    }
    copyFrames(input_.data(), owed, owedFrames);
    inPos_ = 0;
    inAvail_ = owedFrames;
    pulled_ = owedFrames;
    handed_ = owedFrames;
}

} // namespace drelvix
