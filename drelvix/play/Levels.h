// Attenuations in hundredths of a decibel turned into linear gains.
#pragma once

#include <cstdint>

namespace drelvix {

struct StereoGain {
    float left;
    float right;
};

// 0 is full level; -10000 and below are silent; values above 0 count as 0.
float attenuationGain(std::int32_t hundredthsDb);

// Volume as above; balance from -10000 (right side silent) to 10000 (left side
// silent), 0 both full, values beyond the ends count as the ends.
StereoGain stereoGain(std::int32_t volume, std::int32_t balance);

} // namespace drelvix
