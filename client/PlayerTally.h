// What the player tells its metrics as it happens, all on its one thread.
#pragma once

#include <string_view>

namespace plenx {

class PlayerTally {
public:
    virtual ~PlayerTally() = default;
    // A frame received: the keyword of its command, or null for a frame that
    // is no command.
    virtual void frameReceived(const char* keyword) = 0;
    // A frame whose step failed (a bad number, a path too long), or one that
    // never ended.
    virtual void frameFailed() = 0;
    virtual void playStarted() = 0;
    // How it ended, as the as-run log says it.
    virtual void playEnded(std::string_view how) = 0;
    // The silence alarm; `stall` when the output took no sound at all.
    virtual void alarmRaised(bool stall) = 0;
    virtual void alarmOver() = 0;
};

} // namespace plenx
