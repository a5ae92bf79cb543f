/*
 * Turns panel items into command texts for the slot chosen at that moment. The command function
 * picks an action from a table, while go sends the whole starting sequence itself; both end in
 * send, which asks for the slot anew each time. A slot change between two sends therefore
 * redirects the later ones.
 */
#include "server/CommandPanel.h"

#include "platform/Failure.h"
#include "protocol/NumberText.h"
#include "server/Texts.h"

namespace plenx::server {

std::string CommandPanel::withSlot(const char* keyword) const {
    return std::string(keyword) + " " + numberText(slot_());
}

std::string CommandPanel::createText() const {
    const std::string path = selectedFile_();
    // A frame ends at its first ">", so a path "a>b" would arrive cut to "a".
    if (path.find_first_of("<>") != std::string::npos) {
        throw Failure(kNameCannotBeSent);
    }
    return "CREATE " + path;
}

void CommandPanel::send(const std::string& text) {
    connections_.SendToSlot(slot_(), text);
}

void CommandPanel::sendValue(const char* keyword, std::int32_t value) {
    send(std::string(keyword) + " " + numberText(value));
}

// The position in this table is the item number that command takes, so reordering it changes what
// each number sends.
const std::array<CommandPanel::Command, 9> CommandPanel::kCommands = {{
    {"CREATEP", [](CommandPanel& p) { p.send("INITP"); }},
    {"HIGH", [](CommandPanel& p) { p.send("HIGH"); }},
    {"CREATE",
     [](CommandPanel& p) {
         p.send(p.createText());
         p.send(p.withSlot("SIZE"));
     }},
    {"PREPARE", [](CommandPanel& p) { p.send(p.withSlot("PREPARE")); }},
    {"PLAY", [](CommandPanel& p) { p.send("PLAY"); }},
    {"STOP",
     [](CommandPanel& p) {
         p.send("STOP");
         // Cleared as soon as STOP is handed over, without waiting for an answer from the player.
         p.table_.at(p.slot_()).Playing = false;
     }},
    {"DESTROY", [](CommandPanel& p) { p.send("DESTROY"); }},
    {"DESTROYP", [](CommandPanel& p) { p.send("DESTP"); }},
    {"SIZE", [](CommandPanel& p) { p.send(p.withSlot("SIZE")); }},
}};

void CommandPanel::command(int item) {
    kCommands.at(static_cast<std::size_t>(item)).action(*this);
}

void CommandPanel::go() {
    // Built before the first send, so a refused path throws before INITP goes out.
    const std::string create = createText();
    send("INITP");
    send("HIGH");
    send(create);
    send(withSlot("SIZE"));
    send(withSlot("PREPARE"));
    send("PLAY");
}

} // namespace plenx::server
