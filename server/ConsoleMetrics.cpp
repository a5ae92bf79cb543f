/*
 * Counts frame texts by their first word in two maps and renders them, with the connection count
 * and the client table, as Prometheus text. Received words are held to a fixed set plus one
 * catch-all, whereas a sent word makes its own entry on first use. The maps have no lock, so
 * counting and rendering must stay on one thread.
 */
#include "server/ConsoleMetrics.h"

#include "metrics/Exposition.h"

#include <algorithm>

namespace plenx::server {

namespace {
// The replies a player sends; anything else a peer sends counts as "other",
// so that no peer can make up label values.
constexpr const char* kReplies[] = {"SIZE", "PREPARE_OK", "PLAY", "STOP", "END", "DESTROY_OK"};
constexpr const char* kOther = "other";

// Without a space, find gives npos and substr takes the whole text: "SIZE 120" gives "SIZE",
// "PLAY" stays "PLAY".
std::string_view firstWord(std::string_view text) {
    return text.substr(0, text.find(' '));
}
} // namespace

ConsoleMetrics::ConsoleMetrics() {
    // Starting each reply at 0 puts its series in the first rendering, before any frame has
    // arrived.
    for (const char* reply : kReplies) {
        received_[reply] = 0;
    }
    received_[kOther] = 0;
}

// The console's own commands: their keywords are its own words.
void ConsoleMetrics::commandSent(std::string_view text) {
    ++sent_[std::string(firstWord(text))];
}

void ConsoleMetrics::replyReceived(std::string_view text) {
    const std::string_view word = firstWord(text);
    // The match is exact, case included, so "play" or an empty text counts as other.
    const bool known = std::any_of(std::begin(kReplies), std::end(kReplies),
                                   [&](const char* reply) { return word == reply; });
    ++received_[known ? std::string(word) : kOther];
}

std::string ConsoleMetrics::render(std::size_t playersConnected, const ClientTable& table) const {
    metrics::Exposition out;
    out.family("plenx_build_info", "gauge", "The program and its version.");
    out.sample("plenx_build_info", 1,
               {{"program", "Server"}, {"version", metrics::buildVersion()}});
    out.single("plenx_players_connected", "gauge", "Players connected to the console.",
               static_cast<double>(playersConnected));
    // Slots as on the wire, 0 to 7 (the window's items 1 to 8).
    out.family("plenx_slot_connected", "gauge", "1 while a player holds the slot.");
    // Connections fill slots without gaps, so the count alone decides: with 3 players, slots 0 to
    // 2 give 1 and the rest 0.
    for (int slot = 0; slot < kSlots; ++slot) {
        out.sample("plenx_slot_connected",
                   static_cast<std::size_t>(slot) < playersConnected ? 1 : 0,
                   {{"slot", std::to_string(slot)}});
    }
    out.family("plenx_slot_playing", "gauge", "1 while the slot's player reports it plays.");
    for (int slot = 0; slot < kSlots; ++slot) {
        out.sample("plenx_slot_playing", table.at(slot).Playing ? 1 : 0,
                   {{"slot", std::to_string(slot)}});
    }
    out.family("plenx_commands_sent_total", "counter", "Commands sent to players, by command.");
    for (const auto& [command, count] : sent_) {
        out.sample("plenx_commands_sent_total", count, {{"command", command}});
    }
    out.family("plenx_replies_received_total", "counter",
               "Frames received from players, by reply (\"other\": none of them).");
    for (const auto& [reply, count] : received_) {
        out.sample("plenx_replies_received_total", count, {{"reply", reply}});
    }
    return out.text();
}

} // namespace plenx::server
