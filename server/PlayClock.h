// The timer tick: shows the selected slot's elapsed playing time as clock
// text, milliseconds and progress.
#pragma once

#include "engine/Engine.h"
#include "server/ClientTable.h"

#include <cstdint>
#include <string>

namespace plenx::server {

// Where the tick shows its three values. Implementations skip a redraw when
// the value shown does not change.
class ClockDisplay {
public:
    virtual ~ClockDisplay() = default;
    virtual void showClock(const std::string& text) = 0;
    virtual void showMillis(const std::string& text) = 0;
    virtual void showProgress(int percent) = 0;
};

class PlayClock {
public:
    PlayClock(const ClientTable& table, Engine& engine, ClockDisplay& display)
        : table_(table), engine_(engine), display_(display) {}

    // One tick for the selected slot (-1 for none: nothing changes).
    void Timer1Timer(std::int32_t slot);

    // t as a share of size in percent, truncated, limited to 0 to 100. Wide
    // arithmetic: elapsed times past 21,474,836 ms never overflow.
    static int progress(std::int32_t t, std::int32_t size);

private:
    const ClientTable& table_;
    Engine& engine_;
    ClockDisplay& display_;
};

} // namespace plenx::server
