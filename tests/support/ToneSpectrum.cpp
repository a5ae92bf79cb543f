/*
 * Fits a sine and cosine of the known frequency to the samples, subtracts that fit, and searches
 * the spectrum of the remainder for its highest peak. Fitting first keeps the tone itself out of
 * the stray figure. Both results are ratios in decibels.
 */
#include "tests/support/ToneSpectrum.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace plenx::test {

namespace {

constexpr std::size_t kMaxFrames = 32768;
// Side lobes of the Kaiser window below -130 dB, so that the window's own
// leakage never hides or fakes a component near -90 dB.
constexpr double kKaiserBeta = 14.0;

// In-place radix-2 transform; the length must be a power of two, which measureTone ensures.
void fft(std::vector<std::complex<double>>& x) {
    const std::size_t n = x.size();
    // Puts the elements in bit-reversed order, as the butterflies below expect: for n = 8, index 1
    // (001) swaps with 4 (100). The i < j test keeps a pair from being swapped back.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(x[i], x[j]);
        }
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2 * std::numbers::pi / len);
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const auto a = x[i + k];
                const auto b = x[i + k + len / 2] * w;
                x[i + k] = a + b;
                x[i + k + len / 2] = a - b;
            }
        }
    }
}

double toDb(double ratio) {
    // The floor keeps the logarithm finite: a ratio of 0 gives -600 dB.
    return 20 * std::log10(std::max(ratio, 1e-30));
}

} // namespace

ToneMeasure measureTone(const float* first, std::size_t frames, std::size_t stride, double rate,
                        double hz, double amplitude) {
    std::size_t n = 1;
    // 3000 frames give n = 2048; 48000 are capped at 32768.
    while (2 * n <= std::min(frames, kMaxFrames)) {
        n *= 2;
    }
    if (n < 1024) {
        throw std::invalid_argument("too little sound to measure");
    }
    const auto at = [&](std::size_t i) { return static_cast<double>(first[i * stride]); };

    // The tone by least squares on cosine and sine of its exact frequency.
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        const double c = std::cos(phase);
        const double s = std::sin(phase);
        cc += c * c, ss += s * s, cs += c * s, xc += at(i) * c, xs += at(i) * s;
    }
    // Determinant of the 2x2 normal equations. It vanishes when the sine is zero at every sample,
    // as at hz = 0, so hz must lie strictly between 0 and half the rate.
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det;
    const double b = (xs * cc - xc * cs) / det;
    const double tone = std::hypot(a, b);

    // What remains once the tone is taken away, through a windowed spectrum.
    std::vector<std::complex<double>> rest(n);
    double windowSum = 0;
    const double norm = std::cyl_bessel_i(0.0, kKaiserBeta);
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
        // Maps the index to -1..1, so the root's argument stays non-negative and the window peaks
        // in the middle.
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        const double w = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1 - r * r)) / norm;
        windowSum += w;
        rest[i] = w * (at(i) - a * std::cos(phase) - b * std::sin(phase));
    }
    fft(rest);
    double stray = 0;
    for (std::size_t k = 0; k <= n / 2; ++k) {
        stray = std::max(stray, std::abs(rest[k]));
    }
    // A real sine splits between a positive and a negative frequency, each peaking near amplitude
    // * windowSum / 2; doubling and dividing by windowSum restores the amplitude. The stray level
    // is relative to the measured tone, not to the expected amplitude.
    return {toDb(tone / amplitude), toDb(2 * stray / windowSum / tone)};
}

} // namespace plenx::test
