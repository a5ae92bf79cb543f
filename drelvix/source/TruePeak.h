// The true peak of one or two channels: the largest magnitude of the signal
// upsampled 4x through a polyphase Kaiser-windowed sinc (32 taps per phase,
// cut off at the input's Nyquist frequency, beta 9), whose phase 0 is the
// samples themselves.
#pragma once

#include <cstddef>
#include <vector>

namespace drelvix {

class TruePeakMeter {
public:
    static constexpr int kTaps = 32;
    static constexpr int kPhases = 4;
    // Four lanes of a vector register, in any x86-64 (SSE2) and elsewhere.
    using Vec = float __attribute__((vector_size(16)));

    explicit TruePeakMeter(int channels);

    // Interleaved frames of `channels` channels, measured.
    void add(const float* frames, std::size_t count);
    // Frames that only fill the interpolator's history: what came just before
    // the first frame to measure, when a measurement starts inside a file.
    void prime(const float* frames, std::size_t count);

    // Linear, the largest of all channels; 0 before any frame.
    double peak() const;

private:
    void take(const float* frames, std::size_t count, bool measured);
    void measure(const float* line, std::size_t count);

    int channels_;
    // Per channel: the last kTaps - 1 frames, then the frames being taken.
    std::vector<float> lines_;
    Vec high_{};
    Vec low_{};
};

} // namespace drelvix
