// The console's side of the players' replies: keeps the ClientTable and starts
// the slots' stopwatches.
#pragma once

#include "engine/Engine.h"
#include "server/ClientTable.h"

#include <string>

namespace plenx::server {

class ReplyInterpreter {
public:
    ReplyInterpreter(ClientTable& table, Engine& engine) : table_(table), engine_(engine) {}

    // All five tests run on every frame text, in order; at most one matches.
    void ProcessWord(const std::string& text);

private:
    ClientTable& table_;
    Engine& engine_;
};

} // namespace plenx::server
