// The player's state: the output and play-buffer flags, the number its status
// frames carry, and the size setting for the next buffer.
#pragma once

#include <cstdint>

namespace plenx {

// The player's one play buffer in the engine.
inline constexpr std::int32_t kBuffer = 1;

struct PlayerState {
    bool PrimaryReady = false;
    bool BufferCreated = false;
    bool BufferPrepared = false; // never set while BufferCreated is clear
    std::int32_t PlayId = 0;
    std::uint16_t BufferSizeSetting = 0;

    bool empty() const { return !BufferCreated && !BufferPrepared; }
    bool created() const { return BufferCreated && !BufferPrepared; }
    bool prepared() const { return BufferCreated && BufferPrepared; }
};

} // namespace plenx
