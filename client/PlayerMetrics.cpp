/*
 * Keeps running tallies of the player's events and turns them, with a snapshot of the player and
 * its output, into Prometheus text. The tally hooks only change members; render changes nothing
 * and can be repeated. Commands and endings are counted in maps keyed by label value, filled with
 * zeros at construction. There is no locking, so the hooks and render must run on the same thread.
 */
#include "client/PlayerMetrics.h"

#include "client/CommandInterpreter.h"
#include "client/PlayerState.h"
#include "metrics/Exposition.h"

#include <algorithm>
#include <limits>

namespace plenx {

namespace {
// How a play ends, as the as-run log says it; each counted from zero.
constexpr const char* kEndings[] = {"played out", "stopped",     "faded out",
                                    "destroyed",  "output lost", "error"};

// "played out" as a label value: one word.
std::string labelWord(std::string_view text) {
    // "played out" becomes "played_out". The constructor and playEnded both build their keys here,
    // so an ending always lands on its prepared entry.
    std::string word(text);
    std::replace(word.begin(), word.end(), ' ', '_');
    return word;
}

double seconds(std::int32_t ms) {
    // The divisor is a double, so fractions survive: 1500 gives 1.5.
    return ms / 1000.0;
}

double peakDb(std::int32_t centiDb) {
    // Hundredths of a decibel become decibels, so -350 gives -3.5. A reading at or below kNoPeak
    // has no level to show and becomes minus infinity, which the Prometheus text format can carry.
    return centiDb <= OutputReading::kNoPeak ? -std::numeric_limits<double>::infinity()
                                             : centiDb / 100.0;
}
} // namespace

PlayerMetrics::PlayerMetrics() {
    // Entered at zero so that each series is there from the first rendering, and a first event
    // shows as a rise from 0 to 1 instead of a new series.
    for (const char* keyword : CommandInterpreter::keywords()) {
        commands_[keyword] = 0;
    }
    for (const char* how : kEndings) {
        ended_[labelWord(how)] = 0;
    }
}

void PlayerMetrics::frameReceived(const char* keyword) {
    // A null keyword must be caught here, because the map's key is a string built from the
    // pointer.
    if (keyword == nullptr) {
        ++protocolErrors_;
        return;
    }
    ++commands_[keyword];
}

void PlayerMetrics::frameFailed() {
    ++protocolErrors_;
}

void PlayerMetrics::playStarted() {
    ++started_;
}

void PlayerMetrics::playEnded(std::string_view how) {
    ++ended_[labelWord(how)];
}

// A stall counts twice over, once among all alarms and once among the stalls. alarmOver lowers
// only the gauge; both totals stay, as counters must not fall.
void PlayerMetrics::alarmRaised(bool stall) {
    alarm_ = true;
    ++alarms_;
    stalls_ += stall ? 1 : 0;
}

void PlayerMetrics::alarmOver() {
    alarm_ = false;
}

std::string PlayerMetrics::render(const PlayerView& view) const {
    const OutputReading& r = view.reading;
    metrics::Exposition out;
    out.family("plenx_build_info", "gauge", "The program and its version.");
    // The information sits in the labels and the value is a constant 1, the usual Prometheus form
    // for facts that are not numbers.
    out.sample("plenx_build_info", 1,
               {{"program", "Client"}, {"version", metrics::buildVersion()}});
    out.single("plenx_console_connected", "gauge", "1 while the connection to the console is open.",
               view.consoleConnected ? 1 : 0);
    out.family("plenx_output_info", "gauge", "The sound output, as DRELVIX_OUTPUT names it.");
    out.sample("plenx_output_info", 1, {{"output", view.outputName}});
    out.single("plenx_output_active", "gauge", "1 while the output is open (INITP to DESTP).",
               view.outputActive ? 1 : 0);
    out.single("plenx_output_underflows_total", "counter", "Times the output ran out of sound.",
               r.underflows);
    out.single("plenx_output_stalls_total", "counter",
               "Times the output took no sound for a second during a play.", stalls_);
    out.single("plenx_output_reconnects_total", "counter",
               "Times the output stopped and was connected again.", r.reconnects);
    out.single("plenx_output_losses_total", "counter",
               "Times plays ended because no output played for 10 seconds.", r.losses);
    out.single("plenx_silence_alarm", "gauge", "1 while the silence alarm is raised.",
               alarm_ ? 1 : 0);
    out.single("plenx_silence_alarms_total", "counter", "Silence alarms raised (stalls included).",
               alarms_);
    out.family("plenx_seconds_since_sound", "gauge",
               "Seconds of output since the last sound above DRELVIX_SILENCE_DB.");
    // Until a sound has been noted the family is announced without a sample, since 0 would read as
    // sound just now. Steps are hundredths of a second: 1500 steps with the last sound at 1200
    // give 3 seconds.
    if (r.lastSound > 0) {
        out.sample("plenx_seconds_since_sound", (r.steps - r.lastSound) / 100.0);
    }
    out.family("plenx_output_peak_dbfs", "gauge",
               "The highest sample over the last second per channel, in dBFS.");
    out.sample("plenx_output_peak_dbfs", peakDb(r.peakCentiDb[0]), {{"channel", "left"}});
    out.sample("plenx_output_peak_dbfs", peakDb(r.peakCentiDb[1]), {{"channel", "right"}});
    out.single("plenx_plays_started_total", "counter", "Plays started.", started_);
    out.family("plenx_plays_ended_total", "counter", "Plays ended, by how they ended.");
    // The map is sorted by key, so the samples keep the same order from one rendering to the next.
    for (const auto& [how, count] : ended_) {
        out.sample("plenx_plays_ended_total", count, {{"how", how}});
    }
    // Buffer figures once the player has a buffer.
    const std::string buffer = std::to_string(kBuffer);
    // A negative length means there is no buffer: the family is still announced, but its sample is
    // left out. The value is worked out by the caller either way and simply not used then.
    const auto bufferFigure = [&](std::string_view name, std::string_view help, double value) {
        out.family(name, "gauge", help);
        if (r.lengthMs >= 0) {
            out.sample(name, value, {{"buffer", buffer}});
        }
    };
    bufferFigure("plenx_buffer_playing", "1 while the play buffer plays.", r.playing ? 1 : 0);
    // The position can be negative, as it is once a play has run out, and is shown as 0 then.
    bufferFigure("plenx_buffer_position_seconds", "The play buffer's position.",
                 seconds(std::max(r.position, 0)));
    bufferFigure("plenx_buffer_length_seconds", "The length of the play buffer's sound.",
                 seconds(r.lengthMs));
    out.family("plenx_commands_received_total", "counter", "Commands received, by command.");
    for (const auto& [command, count] : commands_) {
        out.sample("plenx_commands_received_total", count, {{"command", command}});
    }
    // Fed from two hooks: frameReceived with a null keyword, and frameFailed.
    out.single("plenx_protocol_errors_total", "counter",
               "Frames that were no command or failed, and frames too long.", protocolErrors_);
    return out.text();
}

} // namespace plenx
