#include "drelvix/play/ConvertStage.h"

#include "drelvix/shared/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <soxr.h>

namespace drelvix {

namespace {

constexpr std::size_t kInputFrames = 256;
// The most output a warmed stage keeps: enough for libsoxr to have grown its
// memory at the slowest rates.
constexpr std::size_t kReadyFrames = 16384;
// Longer than the variable-rate converter's filters.
constexpr std::size_t kPrimeFrames = 64;
// Silence after the sound, so that the variable-rate converter's output, a
// few samples late, follows it down to its end rather than stopping short.
constexpr std::size_t kTailFrames = 4;
// How far the counts may drift apart: libsoxr reports what it holds to a
// fraction of a frame.
constexpr double kCountSlack = 4.0;

// A stage's buffers are sized per kind, and may be empty: nothing is copied
// from or to them then (memmove takes no null pointer, even for nothing).
void copyFrames(float* dst, const float* src, std::size_t frames) {
    if (frames > 0) {
        std::memmove(dst, src, frames * 2 * sizeof(float));
    }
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
        const soxr_quality_spec_t quality =
            soxr_quality_spec(SOXR_HQ, kind == Kind::Variable ? SOXR_VR : 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        converter = soxr_create(kind == Kind::Variable ? kMaxRatio : ratio, 1.0, 2, &error, nullptr,
                                &quality, &runtime);
        if (error != nullptr) {
            reason = error;
            soxr_delete(converter);
            return nullptr;
        }
    }
    return std::unique_ptr<ConvertStage>(new ConvertStage(kind, ratio, converter));
}

ConvertStage::ConvertStage(Kind kind, double ratio, soxr* converter)
    : kind_(kind), ratio_(ratio), converter_(converter),
      // A variable stage's first input is what the old stage had not given.
      input_(2 * ((kind == Kind::Variable ? History::kFrames : 0) + kInputFrames)),
      ready_(kind == Kind::Fixed ? 2 * kReadyFrames : 0) {}

ConvertStage::~ConvertStage() {
    soxr_delete(converter_);
}

void ConvertStage::warm(FrameSource& source) {
    DRELVIX_ASSERT(kind_ == Kind::Fixed);
    // As much as the history can hold the input of, for a hand-over while
    // the primed output is still being given.
    const auto most = static_cast<std::size_t>(static_cast<double>(History::kFrames / 2) / ratio_);
    readyAvail_ = convert(ready_.data(), std::min(kReadyFrames, most), source);
    // What was given is not heard yet: it waits in ready_.
    heard_ = 0.0;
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
    count(n);
    return n;
}

// Either converter takes in whatever it is given, so each is fed only what
// the output still asked for needs, the fractions carried on to the next
// feed: at a slow rate input is not drawn faster than it is heard.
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
            inAvail_ = source.pull(input_.data(), feedSize(frames - done, kInputFrames));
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
        const soxr_error_t error =
            soxr_process(converter_, draining ? nullptr : input_.data() + 2 * inPos_, offered,
                         &used, dst + 2 * done, frames - done, &made);
        if (kind_ == Kind::Fixed) {
            history_.keep(input_.data() + 2 * inPos_, used);
        }
        const std::size_t dropped = std::min(skip_, made);
        copyFrames(dst + 2 * done, dst + 2 * (done + dropped), made - dropped);
        skip_ -= dropped;
        inPos_ += used;
        inAvail_ -= used;
        count(made - dropped);
        done += made - dropped;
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
    soxr_set_io_ratio(converter_, ratio, slewFrames);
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
        inConverter = (soxr_delay(converter_) - static_cast<double>(skip_)) * ratio_;
    }
    return static_cast<double>(inAvail_) + static_cast<double>(readyAvail_) * ratio_ +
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

std::size_t ConvertStage::surrender(float* owed, std::size_t& owedFrames, std::size_t& primeFrames,
                                    float* next, std::size_t nextFrames) {
    DRELVIX_ASSERT(kind_ != Kind::Variable);
    std::size_t filled = 0;
    std::size_t unheard = 0; // taken in, not yet heard, in input frames
    if (kind_ == Kind::Fixed) {
        const double delay = soxr_delay(converter_) + static_cast<double>(readyAvail_);
        unheard = std::min(History::kFrames, static_cast<std::size_t>(std::lround(delay * ratio_)));
        filled = giveReady(next, nextFrames);
        std::size_t made = 0;
        soxr_process(converter_, nullptr, 0, nullptr, next + 2 * filled, nextFrames - filled,
                     &made);
        filled += made;
    }
    copyFrames(owed, history_.before(0, unheard), unheard);
    copyFrames(owed + 2 * unheard, input_.data() + 2 * inPos_, inAvail_);
    owedFrames = unheard + inAvail_;
    primeFrames = std::min(kPrimeFrames, History::kFrames - unheard);
    copyFrames(owed + 2 * owedFrames, history_.before(unheard, primeFrames), primeFrames);
    return filled;
}

void ConvertStage::takeOver(double ratio, const float* prime, std::size_t primeFrames,
                            const float* owed, std::size_t owedFrames, float* scratch,
                            std::size_t scratchFrames) {
    DRELVIX_ASSERT(kind_ == Kind::Variable && pulled_ == 0);
    soxr_set_io_ratio(converter_, ratio, 0);
    ratio_ = ratio;
    fastest_ = ratio;
    // Primed with a few frames, the converter gives exactly one output frame
    // per ratio's worth of them once fed on: the first ones are dropped.
    skip_ = static_cast<std::size_t>(std::lround(static_cast<double>(primeFrames) / ratio));
    for (std::size_t left = primeFrames; left > 0;) {
        std::size_t used = 0;
        std::size_t made = 0;
        soxr_process(converter_, prime, left, &used, scratch, scratchFrames, &made);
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
