#include "server/ConnectionList.h"

#include "platform/Failure.h"
#include "protocol/Frame.h"

#include <algorithm>

namespace plenx::server {

void ConnectionList::remove(PlayerLink* link) {
    links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
}

void ConnectionList::SendToSlot(std::int32_t slot, std::string_view text) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= links_.size()) {
        throw Failure::listIndex(slot);
    }
    links_[static_cast<std::size_t>(slot)]->send(makeFrame(text));
}

} // namespace plenx::server
