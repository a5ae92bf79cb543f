/*
 * Translates the console's traffic into messages for subscribers. sent and reply watch the frames
 * in both directions and remember each slot's title and state, tick reports the times of playing
 * slots from the table and the engine's stopwatches, and welcome replays what is remembered to one
 * target. Apart from welcome, messages leave through toAll, which asks subscribers_ for the leases
 * still running at the given time.
 */
#include "server/SlotFeedback.h"

#include "platform/Failure.h"
#include "protocol/NumberText.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace plenx::server {

namespace {

struct StateReply {
    const char* keyword;
    const char* state;
};
// Keywords that change a slot's state. Other replies with a valid slot number are still forwarded
// under /reply.
constexpr StateReply kStates[] = {{"PREPARE_OK", "ready"},
                                  {"PLAY", "playing"},
                                  {"END", "ended"},
                                  {"STOP", "ended"},
                                  {"DESTROY_OK", "empty"}};

// The slot number that follows a reply's keyword, if it is one.
std::optional<std::int32_t> replySlot(std::string_view rest) {
    // find_first_not_of gives npos when nothing but blanks is left; min turns that into removing
    // the whole text.
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    try {
        // Reads up to the next blank only, so " 3 180000" gives slot 3. Text that is no number
        // raises Failure and counts as no slot, so such a reply is skipped.
        const std::int32_t n = parseNumber(rest.substr(0, rest.find(' ')));
        if (n >= 0 && n < kSlots) {
            return n;
        }
    } catch (const Failure&) {
    }
    return std::nullopt;
}

std::string baseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

// Slots are 0 to 7 inside and 1 to 8 in addresses: slot 0 with "state" gives
// "/plenx/slot/1/state".
std::string SlotFeedback::path(std::int32_t slot, const char* leaf) {
    return "/plenx/slot/" + std::to_string(slot + 1) + "/" + leaf;
}

void SlotFeedback::toAll(const OscMessage& message, Clock::time_point now) {
    for (const OscTarget& target : subscribers_.active(now)) {
        out_.send(target, message);
    }
}

void SlotFeedback::sent(std::int32_t slot, std::string_view text, Clock::time_point now) {
    constexpr std::string_view kCreate = "CREATE ";
    if (slot < 0 || slot >= kSlots || !text.starts_with(kCreate)) {
        return;
    }
    Slot& entry = slots_[static_cast<std::size_t>(slot)];
    entry.title = baseName(text.substr(kCreate.size()));
    toAll({path(slot, "title"), {entry.title}}, now);
}

void SlotFeedback::reply(std::string_view text, Clock::time_point now) {
    const std::string_view keyword = text.substr(0, text.find(' '));
    const auto slot = replySlot(text.substr(keyword.size()));
    if (!slot) {
        return;
    }
    toAll({path(*slot, "reply"), {std::string(text)}}, now);
    for (const StateReply& change : kStates) {
        Slot& entry = slots_[static_cast<std::size_t>(*slot)];
        // States are compared as text, so a STOP after an END, both "ended", is not announced a
        // second time.
        if (keyword == change.keyword && std::strcmp(entry.state, change.state) != 0) {
            entry.state = change.state;
            toAll({path(*slot, "state"), {std::string(entry.state)}}, now);
        }
    }
}

void SlotFeedback::tick(Clock::time_point now) {
    // Without subscribers the table and stopwatches need not be read at all.
    if (subscribers_.active(now).empty()) {
        return;
    }
    for (std::int32_t slot = 0; slot < kSlots; ++slot) {
        const ClientEntry& entry = table_.at(slot);
        if (!entry.Playing) {
            continue;
        }
        const std::int32_t elapsed = engine_.GetCron(slot);
        toAll({path(slot, "elapsed"), {static_cast<float>(elapsed) / 1000}}, now);
        if (entry.SoundSize > 0) {
            // Times are held in milliseconds and sent in seconds: a size of 180000 with 60500
            // elapsed leaves 119.5. A negative elapsed time counts as 0 here, and the rest never
            // falls below 0.
            const std::int32_t left = std::max(entry.SoundSize - std::max(elapsed, 0), 0);
            toAll({path(slot, "remaining"), {static_cast<float>(left) / 1000}}, now);
        }
    }
}

// Sends straight to the target, so the other subscribers do not hear known states again.
void SlotFeedback::welcome(const OscTarget& target) {
    for (std::int32_t slot = 0; slot < kSlots; ++slot) {
        const Slot& entry = slots_[static_cast<std::size_t>(slot)];
        out_.send(target, {path(slot, "state"), {std::string(entry.state)}});
        out_.send(target, {path(slot, "title"), {entry.title}});
    }
}

} // namespace plenx::server
