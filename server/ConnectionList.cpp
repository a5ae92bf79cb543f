/*
 * Keeps borrowed player links in arrival order and resolves a slot number to a position in that
 * vector only when sending. Two optional callbacks report list changes and sent texts, each after
 * the fact.
 */
#include "server/ConnectionList.h"

#include "platform/Failure.h"
#include "protocol/Frame.h"

#include <algorithm>

namespace plenx::server {

void ConnectionList::add(PlayerLink* link, PlayerPeer peer) {
    entries_.push_back({link, std::move(peer)});
    changed();
}

void ConnectionList::remove(PlayerLink* link) {
    // erase_if returns how many entries went, so removing an unlisted link gives no change notice.
    if (std::erase_if(entries_, [link](const Entry& entry) { return entry.link == link; }) > 0) {
        changed();
    }
}

void ConnectionList::SendToSlot(std::int32_t slot, std::string_view text) {
    if (slot < 0 || static_cast<std::size_t>(slot) >= entries_.size()) {
        throw Failure::listIndex(slot);
    }
    entries_[static_cast<std::size_t>(slot)].link->send(makeFrame(text));
    if (sent_) {
        sent_(text);
    }
}

void ConnectionList::changed() const {
    if (changed_) {
        changed_();
    }
}

} // namespace plenx::server
