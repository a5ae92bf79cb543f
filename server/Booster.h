// The priority booster (HiSpeed) and the player launcher, both through the
// batch files and programs of the console's fixed folder.
#pragma once

#include "server/Shell.h"

#include <string>

namespace plenx::server {

class Booster {
public:
    explicit Booster(Shell& shell) : shell_(shell) {}

    // Runs "process.bat", waits five seconds, and runs "nice.bat" for every
    // line of "process.txt" selected by key. Fails when the list cannot be read.
    void HiSpeed(const std::string& key);

    // Starts one more player from the fixed folder.
    void newPlayer();

private:
    Shell& shell_;
};

} // namespace plenx::server
