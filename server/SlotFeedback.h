// What subscribers hear of each slot: its state ("empty", "ready", "playing",
// "ended"), its file's name, every reply filed under it, and while it plays
// its elapsed and remaining seconds. Replies are filed by the number they
// carry, as the console's own table files them.
#pragma once

#include "engine/Engine.h"
#include "server/ClientTable.h"
#include "server/OscMessage.h"
#include "server/Subscribers.h"

#include <array>
#include <string>
#include <string_view>

namespace plenx::server {

class SlotFeedback {
public:
    using Clock = Subscribers::Clock;

    SlotFeedback(const ClientTable& table, Engine& engine, Subscribers& subscribers, OscOut& out)
        : table_(table), engine_(engine), subscribers_(subscribers), out_(out) {}

    // A frame the console sent to slot: CREATE names the slot's file.
    void sent(std::int32_t slot, std::string_view text, Clock::time_point now);
    // A player's reply: /reply with its text, and /state when it changes one.
    void reply(std::string_view text, Clock::time_point now);
    // /elapsed and /remaining of every playing slot; the caller paces it.
    void tick(Clock::time_point now);
    // Every slot's state and file to a new subscriber.
    void welcome(const OscTarget& target);

private:
    struct Slot {
        const char* state = "empty";
        std::string title;
    };
    static std::string path(std::int32_t slot, const char* leaf);
    void toAll(const OscMessage& message, Clock::time_point now);

    const ClientTable& table_;
    Engine& engine_;
    Subscribers& subscribers_;
    OscOut& out_;
    std::array<Slot, kSlots> slots_{};
};

} // namespace plenx::server
