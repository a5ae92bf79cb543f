/*
 * Converts decibel levels to linear factors; balance lowers only the side it turns away from.
 */
#include "drelvix/play/Levels.h"

#include <algorithm>
#include <cmath>

namespace drelvix {

namespace {
constexpr std::int32_t kSilent = -10000;
}

float attenuationGain(std::int32_t hundredthsDb) {
    if (hundredthsDb <= kSilent) {
        return 0.0f;
    }
    // Amplitude, so 2000 hundredths make a factor of ten: -600 gives 10^-0.3, about 0.5.
    return static_cast<float>(std::pow(10.0, std::min(hundredthsDb, 0) / 2000.0));
}

StereoGain stereoGain(std::int32_t volume, std::int32_t balance) {
    const float level = attenuationGain(volume);
    const std::int32_t b = std::clamp(balance, kSilent, -kSilent);
    return {level * attenuationGain(-std::max(b, 0)), level * attenuationGain(std::min(b, 0))};
}

} // namespace drelvix
