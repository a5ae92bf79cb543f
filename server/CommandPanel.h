// What the console's controls send: the command panel, "Go", "Hide", "Close",
// the sliders and the spin box. Each send looks the slot up again.
#pragma once

#include "server/ClientTable.h"
#include "server/ConnectionList.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace plenx::server {

class CommandPanel {
public:
    using SlotSource = std::function<std::int32_t()>;
    using FileSource = std::function<std::string()>;

    CommandPanel(ConnectionList& connections, ClientTable& table, SlotSource slot,
                 FileSource selectedFile)
        : connections_(connections), table_(table), slot_(std::move(slot)),
          selectedFile_(std::move(selectedFile)) {}

    // One item of the panel: its label and what it sends.
    struct Command {
        const char* label;
        void (*action)(CommandPanel& panel);
    };
    // The panel's items in their order, "CREATEP" to "SIZE".
    static const std::array<Command, 9> kCommands;

    // Runs the action of panel item `item`.
    void command(int item);
    // "Go": INITP, HIGH, CREATE path, SIZE n, PREPARE n, PLAY; nothing for a
    // path that a frame cannot carry.
    void go();
    // One frame of keyword and value ("VOLUME 500").
    void sendValue(const char* keyword, std::int32_t value);
    void send(const std::string& text);

private:
    std::string withSlot(const char* keyword) const;
    // Fails for a path that a frame cannot carry.
    std::string createText() const;

    ConnectionList& connections_;
    ClientTable& table_;
    SlotSource slot_;
    FileSource selectedFile_;
};

} // namespace plenx::server
