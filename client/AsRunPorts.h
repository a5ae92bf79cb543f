// What the as-run log and the silence alarm need of their surroundings: the
// clocks, the log's file, the operator's silence program and the settings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace plenx {

class AirClock {
public:
    virtual ~AirClock() = default;
    // Milliseconds since the epoch, UTC.
    virtual std::int64_t utcMs() = 0;
    // Milliseconds of a clock that never jumps.
    virtual std::int64_t steadyMs() = 0;
};

// Appends one record (a line of JSON, without its line end) to the log of
// the local day of `utcMs`; false: it was not taken, and may be offered again.
// The play goes on either way.
class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    virtual bool write(std::int64_t utcMs, const std::string& record) = 0;
};

// Runs DRELVIX_SILENCE_COMMAND with the event, the file and the seconds.
class SilenceProgram {
public:
    virtual ~SilenceProgram() = default;
    virtual void run(const std::string& event, const std::string& file, double seconds) = 0;
    // Called often: starts what waits once the last run has ended.
    virtual void poll() = 0;
};

struct SilenceSettings {
    double levelDb = -50.0;
    double seconds = 5.0;
    std::string command; // empty: none
    bool idle = false;   // the pause between plays is silence too

    // DRELVIX_SILENCE_DB, _SECONDS, _COMMAND and _IDLE; a bad value is said
    // through `say` and the default kept.
    static SilenceSettings fromEnvironment(const std::function<void(const std::string&)>& say);
};

} // namespace plenx
