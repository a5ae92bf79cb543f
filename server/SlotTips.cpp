/*
 * Words the tooltip of a slot from the connection at the same position in the list, giving its
 * address and the local time it began.
 */
#include "server/SlotTips.h"

#include "server/Texts.h"

#include <ctime>

namespace plenx::server {

namespace {

std::string localTime(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    // strftime returns the length written, 19 characters for a four-digit year, which sets the
    // string's length.
    return {text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local)};
}

} // namespace

std::string slotTip(const ConnectionList& connections, std::size_t slot) {
    if (slot >= connections.count()) {
        return kSlotEmpty;
    }
    const PlayerPeer& peer = connections.peerAt(slot);
    return peer.address + kSlotConnected + localTime(peer.since);
}

} // namespace plenx::server
