// Where a change is heard in a sink's recording of the 440 Hz test tone,
// judged against the tone just before the change was sent.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace plenx::test {

struct HeardChange {
    enum class Kind {
        Quieter, // the level falls below `ratio` of what it was
        Sounds,  // the tone is heard where there was silence
        Slower,  // the tone's period grows by half
    };
    Kind kind;
    double ratio = 0.0;
};

// The first frame at or after `from` where `change` is heard; nothing when it is not.
std::optional<std::size_t> heardAt(const std::vector<short>& samples, std::size_t from,
                                   HeardChange change);

} // namespace plenx::test
