#include "drelvix/Voice.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <samplerate.h>
#include <stdexcept>

namespace drelvix {

namespace {

constexpr std::size_t kBlockFrames = 1024;
constexpr std::size_t kInputFrames = 256;
constexpr double kRampSeconds = 0.005;
// The range libsamplerate accepts.
constexpr double kMinRatio = 1.0 / 256;
constexpr double kMaxRatio = 256.0;

void copyFrames(float* dst, const float* src, std::size_t frames) {
    std::memcpy(dst, src, frames * 2 * sizeof(float));
}

} // namespace

Voice::Voice(BufferControl& control, int fileRate)
    : control_(control), fileRate_(fileRate), block_(2 * kBlockFrames), input_(2 * kInputFrames) {
    int error = 0;
    resampler_ = src_new(SRC_SINC_FASTEST, 2, &error);
    if (resampler_ == nullptr) {
        throw std::runtime_error(src_strerror(error));
    }
}

Voice::~Voice() {
    src_delete(resampler_);
}

void Voice::render(float* out, std::size_t frames, double outputRate) {
    const bool running = control_.running.load(std::memory_order_acquire);
    if (running) {
        const std::uint32_t gen = control_.playGen.load(std::memory_order_acquire);
        if (gen != gen_) {
            restart(gen);
        }
    }
    if (!active_ || !control_.loaded.load(std::memory_order_acquire)) {
        return;
    }
    const int rampFrames = std::max(1, static_cast<int>(outputRate * kRampSeconds));
    if (!running && !stopping_) {
        stopping_ = true;
        stopLeft_ = rampFrames;
    }
    left_.setTarget(stopping_ ? 0.0f : control_.gainLeft.load(std::memory_order_relaxed),
                    rampFrames);
    right_.setTarget(stopping_ ? 0.0f : control_.gainRight.load(std::memory_order_relaxed),
                     rampFrames);
    const double ratio = std::clamp(outputRate / control_.rate.load(std::memory_order_relaxed),
                                    kMinRatio, kMaxRatio);

    for (std::size_t done = 0; done < frames && active_;) {
        const std::size_t wanted = std::min(kBlockFrames, frames - done);
        const std::size_t got = produce(block_.data(), wanted, ratio);
        float* o = out + 2 * done;
        for (std::size_t i = 0; i < got; ++i) {
            o[2 * i] += block_[2 * i] * left_.next();
            o[2 * i + 1] += block_[2 * i + 1] * right_.next();
        }
        done += got;
        if (stopping_) {
            stopLeft_ -= static_cast<int>(got);
            active_ = stopLeft_ > 0;
        }
        if (ended_) {
            active_ = false;
        }
        if (got < wanted) {
            break;
        }
    }
    if (!stopping_) {
        publish();
    }
}

void Voice::restart(std::uint32_t gen) {
    gen_ = gen;
    active_ = true;
    stopping_ = resampling_ = ringSynced_ = sourceEnded_ = ended_ = false;
    headPos_ = inPos_ = inAvail_ = 0;
    pulled_ = 0;
    src_reset(resampler_);
    left_.jump(control_.gainLeft.load(std::memory_order_relaxed));
    right_.jump(control_.gainRight.load(std::memory_order_relaxed));
    control_.ackGen.store(gen, std::memory_order_release);
    publish();
}

std::size_t Voice::produce(float* dst, std::size_t frames, double ratio) {
    // At the output's own rate the frames pass unchanged, until the rate is
    // first changed during this play.
    if (!resampling_ && ratio == 1.0) {
        const std::size_t got = pull(dst, frames);
        ended_ = sourceEnded_;
        return got;
    }
    resampling_ = true;
    return resample(dst, frames, ratio);
}

std::size_t Voice::resample(float* dst, std::size_t frames, double ratio) {
    std::size_t done = 0;
    while (done < frames) {
        if (inAvail_ == 0 && !sourceEnded_) {
            inPos_ = 0;
            inAvail_ = pull(input_.data(), kInputFrames);
            if (inAvail_ == 0 && !sourceEnded_) {
                break;
            }
        }
        SRC_DATA data{};
        data.data_in = input_.data() + 2 * inPos_;
        data.input_frames = static_cast<long>(inAvail_);
        data.data_out = dst + 2 * done;
        data.output_frames = static_cast<long>(frames - done);
        data.src_ratio = ratio;
        data.end_of_input = sourceEnded_ ? 1 : 0;
        if (src_process(resampler_, &data) != 0) {
            ended_ = true;
            break;
        }
        inPos_ += static_cast<std::size_t>(data.input_frames_used);
        inAvail_ -= static_cast<std::size_t>(data.input_frames_used);
        done += static_cast<std::size_t>(data.output_frames_gen);
        if (data.input_frames_used == 0 && data.output_frames_gen == 0) {
            ended_ = sourceEnded_;
            break;
        }
    }
    return done;
}

std::size_t Voice::pull(float* dst, std::size_t frames) {
    std::size_t done = 0;
    if (headPos_ < control_.headFrames) {
        done = std::min(frames, control_.headFrames - headPos_);
        copyFrames(dst, &control_.head[2 * headPos_], done);
        headPos_ += done;
    }
    if (headPos_ == control_.headFrames) {
        if (control_.streamed) {
            done += pullRing(dst + 2 * done, frames - done);
        } else {
            sourceEnded_ = true;
        }
    }
    pulled_ += done;
    return done;
}

std::size_t Voice::pullRing(float* dst, std::size_t frames) {
    FrameRing& ring = control_.ring;
    if (!ringSynced_) {
        if (control_.ringGen.load(std::memory_order_acquire) != gen_) {
            return 0;
        }
        ring.skipTo(control_.ringStart.load(std::memory_order_acquire));
        ringSynced_ = true;
    }
    std::size_t done = 0;
    while (done < frames) {
        std::size_t got = 0;
        const float* span = ring.readSpan(frames - done, got);
        if (got == 0) {
            break;
        }
        copyFrames(dst + 2 * done, span, got);
        ring.consume(got);
        done += got;
    }
    if (ring.readCount() == control_.ringEnd.load(std::memory_order_acquire)) {
        sourceEnded_ = true;
    }
    return done;
}

void Voice::publish() {
    const std::uint64_t ms = (pulled_ - inAvail_) * 1000 / static_cast<std::uint64_t>(fileRate_);
    constexpr std::uint64_t kLongest = std::numeric_limits<std::int32_t>::max();
    const auto value =
        ended_ ? BufferControl::kPlayedOut : static_cast<std::uint32_t>(std::min(ms, kLongest));
    control_.position.store(BufferControl::packPosition(gen_, value), std::memory_order_release);
}

} // namespace drelvix
