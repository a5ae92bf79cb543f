// A change sent to a player that plays the 440 Hz test tone, and the delay
// until the change is heard in the recording of its sink.
#pragma once

#include "tests/engine/HeardChange.h"
#include "tests/engine/ServerPlayer.h"

#include <optional>
#include <string>
#include <vector>

namespace plenx::test {

struct Change {
    const char* name;
    std::vector<std::string> before; // frames that set the scene, then a pause
    std::string frame;
    HeardChange heard;
    std::vector<std::string> after; // frames that bring the tone back
    // The reply that shows the player has taken them, when it may take them
    // late (a fade holds the player until it ends); empty: none.
    std::string settled{};
};

// PLAY, STOP, VOLUME, BALANCO, the start of FADEOUT and FREQUEN.
const std::vector<Change>& playerChanges();

// One round of `change`: the frames from sending it to where it is heard, on
// the recording's own clock; nothing when it is not heard, or when the player
// does not settle after it.
std::optional<std::size_t> changeDelay(ServerPlayer& player, const SinkRecorder& recorder,
                                       const Change& change);

} // namespace plenx::test
