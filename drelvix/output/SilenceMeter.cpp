/*
 * Cuts the stereo stream into steps of equal length, whatever the size of the blocks handed in,
 * and judges each finished step by its louder side. A step's peaks and frame count carry over
 * between calls, so measure() belongs to one thread. Readers see only the atomics, which change
 * when a step completes.
 */
#include "drelvix/output/SilenceMeter.h"

#include "drelvix/shared/ErrorLine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace drelvix {

// Decibels to linear amplitude: -50 gives 10^(-2.5), about 0.00316 of full scale.
SilenceMeter::SilenceMeter(double levelDb)
    : level_(static_cast<float>(std::pow(10.0, levelDb / 20.0))) {}

double SilenceMeter::levelFromEnvironment() {
    const char* value = std::getenv("DRELVIX_SILENCE_DB");
    const std::string_view text = value != nullptr ? value : "";
    if (text.empty()) {
        return kDefaultDb;
    }
    double db = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), db);
    // The whole text must be a number, so "-50dB" falls through; so does NaN, which fails both
    // comparisons.
    if (error == std::errc() && end == text.data() + text.size() && db <= 0.0 && db >= -120.0) {
        return db;
    }
    writeErrorLine("DRELVIX_SILENCE_DB \"" + escapeControlBytes(text) +
                   "\" is not a level in dBFS from -120 to 0, using -50");
    return kDefaultDb;
}

// Step by step, each a plain loop over its samples.
void SilenceMeter::measure(const float* frames, std::size_t count, double rate) {
    // Rounded to the nearest frame: 480 at 48000 Hz, 441 at 44100 Hz.
    const auto stepFrames = static_cast<std::size_t>(rate / 100.0 + 0.5);
    while (count > 0) {
        const std::size_t take = std::min(count, stepFrames - inStep_);
        for (std::size_t i = 0; i < 2 * take; ++i) {
            const float sample = std::abs(frames[i]);
            float& peak = peak_[i % 2];
            peak = sample > peak ? sample : peak;
        }
        frames += 2 * take;
        count -= take;
        inStep_ += take;
        if (inStep_ < stepFrames) {
            return;
        }
        const std::uint64_t step = steps_.load(std::memory_order_relaxed) + 1;
        if (std::max(peak_[0], peak_[1]) >= level_) {
            if (lastSound_.load(std::memory_order_relaxed) + 1 != step) {
                soundFrom_.store(step, std::memory_order_relaxed);
            }
            lastSound_.store(step, std::memory_order_relaxed);
        }
        for (std::size_t side = 0; side < 2; ++side) {
            stepPeaks_[side][ringAt_] = peak_[side];
            secondPeak_[side].store(
                *std::max_element(stepPeaks_[side].begin(), stepPeaks_[side].end()),
                std::memory_order_relaxed);
        }
        ringAt_ = (ringAt_ + 1) % kSecondSteps;
        // Stored last, with release: a reader that acquires this count also sees the sound marks
        // of that step.
        steps_.store(step, std::memory_order_release);
        peak_ = {};
        inStep_ = 0;
    }
}

} // namespace drelvix
