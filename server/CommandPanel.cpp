#include "server/CommandPanel.h"

#include "platform/Failure.h"
#include "protocol/NumberText.h"
#include "server/Texts.h"

#include <array>

namespace plenx::server {

namespace {
enum Item { CreateP, High, Create, Prepare, Play, Stop, Destroy, DestroyP, Size };
} // namespace

std::string CommandPanel::withSlot(const char* keyword) const {
    return std::string(keyword) + " " + numberText(slot_());
}

std::string CommandPanel::createText() const {
    const std::string path = selectedFile_();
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

void CommandPanel::command(int item) {
    static constexpr std::array<const char*, 9> kPlain = {
        "INITP", "HIGH", nullptr, nullptr, "PLAY", "STOP", "DESTROY", "DESTP", nullptr};
    switch (item) {
    case Create:
        send(createText());
        send(withSlot("SIZE"));
        break;
    case Prepare:
        send(withSlot("PREPARE"));
        break;
    case Size:
        send(withSlot("SIZE"));
        break;
    case Stop:
        send("STOP");
        table_.at(slot_()).Playing = false;
        break;
    default:
        send(kPlain.at(static_cast<std::size_t>(item)));
        break;
    }
}

void CommandPanel::go() {
    const std::string create = createText();
    send("INITP");
    send("HIGH");
    send(create);
    send(withSlot("SIZE"));
    send(withSlot("PREPARE"));
    send("PLAY");
}

} // namespace plenx::server
