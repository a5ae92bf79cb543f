#include "drelvix/play/Retimer.h"

#include "drelvix/shared/KaiserSinc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace drelvix {

namespace {

// The interpolator: a Kaiser-windowed sinc over this many frames each side.
constexpr int kHalfWidth = 16;
constexpr double kBeta = 8.0;
constexpr int kTableSteps = 256; // table points per frame
// Frames are never read more than this much faster than they were made: at
// the widest changes (100 Hz to 100 kHz) the voice, still at its old rate
// until its converter is ready, would be asked for a thousand frames per
// frame. The low-pass stops there too.
constexpr double kFastest = 8.0;
constexpr double kLeastCut = 1.0 / kFastest;
constexpr std::size_t kWidest = static_cast<std::size_t>(kHalfWidth / kLeastCut) + 2;
// The hand-back to the source's own frames, as the voice's level ramps.
constexpr std::size_t kFadeFrames = 240;
// Slopes this close to the target ratio are the voice running at it.
constexpr double kSteadySlack = 1e-9;

class Kernel {
public:
    Kernel() {
        for (std::size_t i = 0; i < table_.size(); ++i) {
            table_[i] = static_cast<float>(
                kaiserSinc(static_cast<double>(i) / kTableSteps, kHalfWidth, kBeta));
        }
    }
    double at(double u) const DRELVIX_NONBLOCKING {
        const double pos = std::fabs(u) * kTableSteps;
        const auto i = static_cast<std::size_t>(pos);
        if (i + 1 >= table_.size()) {
            return 0.0;
        }
        const double frac = pos - static_cast<double>(i);
        return table_[i] + frac * (table_[i + 1] - table_[i]);
    }

private:
    std::array<float, kHalfWidth * kTableSteps + 2> table_{};
};

// Made when the library loads, not on the output's thread.
const Kernel kKernel;

} // namespace

// Reserved, not touched, as the lane's own frames.
Retimer::Retimer() : frames_(new float[2 * kFrames]), inputs_(new double[kFrames]) {}

bool Retimer::rewind(std::size_t count, double lastInput) {
    std::size_t from = end_;
    if (active()) {
        from = static_cast<std::size_t>(std::upper_bound(&inputs_[0], &inputs_[end_], lastInput) -
                                        &inputs_[0]);
    } else {
        ended_ = false;
    }
    const std::size_t tail = end_ - from;
    if (count + tail > kFrames) {
        return false;
    }
    if (tail > 0) {
        std::memmove(&frames_[2 * count], &frames_[2 * from], tail * 2 * sizeof(float));
        std::memmove(&inputs_[count], &inputs_[from], tail * sizeof(double));
    }
    end_ = count + tail;
    return true;
}

void Retimer::start(std::size_t first, double ratio) {
    at_ = first;
    target_ = inputs_[first];
    ratio_ = ratio;
    next_ = 0;
    faded_ = 0;
    state_ = State::Reading;
}

void Retimer::compact() {
    const std::size_t oldest = state_ == State::Reading ? at_ : std::min(at_, next_);
    const std::size_t drop = oldest > kWidest ? oldest - kWidest : 0;
    if (drop == 0) {
        return;
    }
    std::memmove(&frames_[0], &frames_[2 * drop], (end_ - drop) * 2 * sizeof(float));
    std::memmove(&inputs_[0], &inputs_[drop], (end_ - drop) * sizeof(double));
    end_ -= drop;
    at_ -= drop;
    next_ -= std::min(next_, drop);
}

bool Retimer::fill(std::size_t reach, TimedSource& source) {
    while (end_ <= at_ + reach || inputs_[end_ - 1] <= target_) {
        if (ended_) {
            return false;
        }
        if (end_ + kStep > kFrames) {
            compact();
        }
        if (end_ + kStep > kFrames || !source.take(&frames_[2 * end_], &inputs_[end_], kStep)) {
            ended_ = true;
            return false;
        }
        end_ += kStep;
    }
    return true;
}

void Retimer::interpolate(double x, double cut, float* out) const {
    const auto reach = static_cast<long>(std::ceil(kHalfWidth / cut));
    const auto centre = static_cast<long>(std::floor(x));
    const long first = std::max(0L, centre - reach + 1);
    const long last = std::min(static_cast<long>(end_) - 1, centre + reach);
    double left = 0.0;
    double right = 0.0;
    for (long n = first; n <= last; ++n) {
        const double w = cut * kKernel.at(cut * (static_cast<double>(n) - x));
        left += w * frames_[2 * n];
        right += w * frames_[2 * n + 1];
    }
    out[0] = static_cast<float>(left);
    out[1] = static_cast<float>(right);
}

bool Retimer::steady() const {
    if (at_ < kHalfWidth + 1 || at_ + kHalfWidth + 2 > end_) {
        return false;
    }
    for (std::size_t j = at_ - kHalfWidth - 1; j < at_ + kHalfWidth + 1; ++j) {
        if (std::fabs(inputs_[j + 1] - inputs_[j] - ratio_) > kSteadySlack * ratio_) {
            return false;
        }
    }
    return true;
}

std::size_t Retimer::render(float* dst, double* inputs, std::size_t frames, TimedSource& source) {
    std::fill(dst, dst + 2 * frames, 0.0f);
    std::size_t done = 0;
    for (; done < frames && state_ != State::Off; ++done) {
        float* out = dst + 2 * done;
        if (state_ == State::Draining) {
            if (next_ >= end_) {
                state_ = State::Off;
                break;
            }
            std::copy_n(&frames_[2 * next_], 2, out);
            inputs[done] = inputs_[next_++];
            continue;
        }
        // A frame past the target, then as many as the low-pass reaches.
        if (!fill(1, source) && (at_ + 1 >= end_ || inputs_[end_ - 1] <= target_)) {
            state_ = State::Off; // the source ended, and all it gave is given
            break;
        }
        while (inputs_[at_ + 1] <= target_) {
            ++at_;
        }
        const double slope = inputs_[at_ + 1] - inputs_[at_];
        const double speed = ratio_ / slope;
        const double cut = speed > 1.0 ? std::max(1.0 / speed, kLeastCut) : 1.0;
        fill(static_cast<std::size_t>(std::ceil(kHalfWidth / cut)) + 1, source);
        const double x = static_cast<double>(at_) + (target_ - inputs_[at_]) / slope;
        if (state_ == State::Reading && steady()) {
            state_ = State::Fading;
            next_ = static_cast<std::size_t>(std::lround(x));
        }
        interpolate(x, cut, out);
        inputs[done] = target_;
        target_ += std::min(ratio_, kFastest * slope);
        if (state_ == State::Fading) {
            const auto into = static_cast<float>(faded_ + 1) / static_cast<float>(kFadeFrames + 1);
            const float* own = next_ < end_ ? &frames_[2 * next_] : nullptr;
            out[0] = out[0] * (1.0f - into) + (own != nullptr ? own[0] * into : 0.0f);
            out[1] = out[1] * (1.0f - into) + (own != nullptr ? own[1] * into : 0.0f);
            if (own != nullptr) {
                inputs[done] = inputs_[next_];
            }
            ++next_;
            if (++faded_ == kFadeFrames) {
                state_ = State::Draining;
            }
        }
    }
    return done;
}

} // namespace drelvix
