// Per slot: whether its player reported playing, and the size of its sound.
#pragma once

#include "server/Texts.h"

#include <array>
#include <cstdint>

namespace plenx::server {

struct ClientEntry {
    bool Playing = false;
    std::int32_t SoundSize = 0; // milliseconds, from the last SIZE reply
};

class ClientTable {
public:
    void clear();
    // Entry n; a number outside 0 to 7 fails with "Range check error".
    ClientEntry& at(std::int32_t n);
    const ClientEntry& at(std::int32_t n) const;

private:
    std::array<ClientEntry, kSlots> entries_{};
};

} // namespace plenx::server
