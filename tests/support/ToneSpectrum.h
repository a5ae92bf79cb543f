// Measures a pure tone after it has passed through a converter: its level, and
// the strongest component that is not the tone (an image, an alias, noise).
#pragma once

#include <cstddef>

namespace plenx::test {

struct ToneMeasure {
    double levelDb; // the tone's amplitude against the expected one
    double strayDb; // the strongest other component against the tone
};

// One channel of `frames` frames at `rate`: every `stride`-th value from
// `first`. The first power of two of them, at most 32768, is analysed.
ToneMeasure measureTone(const float* first, std::size_t frames, std::size_t stride, double rate,
                        double hz, double amplitude);

} // namespace plenx::test
