// The listener's open player connections in order of arrival. Slot n is the
// connection at position n at the moment of each send; when one leaves, the
// later ones move down.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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

// Where a connection comes from and since when, taken when it is accepted.
struct PlayerPeer {
    std::string address; // "192.0.2.7:40312", "[2001:db8::7]:40312"
    std::chrono::system_clock::time_point since;
};

class ConnectionList {
public:
    void add(PlayerLink* link, PlayerPeer peer = {});
    void remove(PlayerLink* link);
    std::size_t count() const { return entries_.size(); }
    PlayerLink* at(std::size_t position) const { return entries_.at(position).link; }
    const PlayerPeer& peerAt(std::size_t position) const { return entries_.at(position).peer; }
    // Runs after every change of the list.
    void onChange(std::function<void()> changed) { changed_ = std::move(changed); }
    // Runs after every frame sent, with its text.
    void onSend(std::function<void(std::string_view)> sent) { sent_ = std::move(sent); }

    // The console's one send: the frame text to the connection at position
    // slot; "List index out of bounds (slot)" when there is none.
    void SendToSlot(std::int32_t slot, std::string_view text);

private:
    struct Entry {
        PlayerLink* link;
        PlayerPeer peer;
    };
    void changed() const;

    std::vector<Entry> entries_;
    std::function<void()> changed_;
    std::function<void(std::string_view)> sent_;
};

} // namespace plenx::server
