// The console's Open Sound Control address space, as requests the window's
// own controls carry out:
//   /plenx/slot/{1-8}/go [file]    /plenx/slot/{n}/stop, /play, /prepare, /destroy
//   /plenx/slot/{n}/volume {dB}    /balance {-1..1}  /fade {ms}  /frequency {Hz}
//   /plenx/select {n}  /plenx/go [file]  /plenx/stop  /plenx/panic  /plenx/subscribe [port]
// Parsing needs no window: tests drive it with a table of addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenx::server {

// One argument of a message: its OSC type tag and its value.
struct OscArg {
    char type = 'i';
    double number = 0; // for the numeric tags i, h, f, d
    std::string text;  // for the string tags s, S
};

enum class RemoteAction {
    Go,        // the whole "Go", with `file` or the file selected in the browser
    Command,   // a command panel item: `item`
    Value,     // `keyword` with `value`, as a slider sends it
    Select,    // select slot `slot`, as the operator does
    Panic,     // every slot fades out over a short time
    Subscribe, // feedback to the sender's host at `value` (0: the sender's own port)
};

struct RemoteRequest {
    RemoteAction action = RemoteAction::Go;
    std::int32_t slot = -1; // 0 to 7; -1 for the slot selected in the window
    std::optional<std::string> file;
    int item = 0;
    const char* keyword = "";
    std::int32_t value = 0;
};

// The request a message names, or the reason it names none.
struct ParsedRequest {
    std::optional<RemoteRequest> request;
    std::string error;
};

ParsedRequest parseRemoteRequest(std::string_view path, const std::vector<OscArg>& args);

// The slider values the window would send: volume as its attenuation in
// hundredths of a dB (0 to 10000), balance -10000 to 10000, frequency 100 to
// 100000 Hz; each limited to its slider's range.
std::int32_t volumeValue(double dB);
std::int32_t balanceValue(double balance);
std::int32_t frequencyValue(double hz);

} // namespace plenx::server
