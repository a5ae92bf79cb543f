// The listener's open player connections in order of arrival. Slot n is the
// connection at position n at the moment of each send; when one leaves, the
// later ones move down.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::server {

class PlayerLink {
public:
    virtual ~PlayerLink() = default;
    // Sends a whole frame in one operation.
    virtual void send(const std::string& frame) = 0;
};

class ConnectionList {
public:
    void add(PlayerLink* link) { links_.push_back(link); }
    void remove(PlayerLink* link);
    std::size_t count() const { return links_.size(); }
    PlayerLink* at(std::size_t position) const { return links_.at(position); }

    // The console's one send: the frame text to the connection at position
    // slot; "List index out of bounds (slot)" when there is none.
    void SendToSlot(std::int32_t slot, std::string_view text);

private:
    std::vector<PlayerLink*> links_;
};

} // namespace plenx::server
