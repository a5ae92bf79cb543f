// The Kaiser-windowed sinc that the engine's interpolators are made of.
#pragma once

#include <cmath>
#include <numbers>

namespace drelvix {

// At `t` frames from the centre, for a window `halfWidth` frames each side:
// 1 at the centre, 0 at every other whole frame and beyond the window.
inline double kaiserSinc(double t, double halfWidth, double beta) {
    const double edge = t / halfWidth;
    if (std::fabs(edge) >= 1.0) {
        return 0.0;
    }
    const double x = std::numbers::pi * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin(x) / x;
    return sinc * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - edge * edge)) /
           std::cyl_bessel_i(0.0, beta);
}

} // namespace drelvix
