// Which output "default" and "device:NAME" mean: a sound server's sinks when a
// server answers (natively, as PortAudio reaches a server only through ALSA's
// plugin: PipeWire's own way where PipeWire has sinks, else the pulse
// protocol), and PortAudio's outputs (ALSA, JACK) otherwise or beside them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace drelvix {

struct OutputChoice {
    enum class Via { PipeWire, Pulse, PortAudio };

    // The server's sinks (nothing: no server answers) and PortAudio's outputs.
    struct Outputs {
        std::optional<std::vector<std::string>> sinks;
        std::vector<std::string> devices;
        // A server is there but did not answer in time: PortAudio was not
        // asked, as its probe would wait on the same server.
        bool serverSilent = false;
        Via server = Via::Pulse; // whose sinks they are
    };

    // What there is now; PortAudio is asked only when `withDevices` or no
    // server is there, the pulse protocol only when PipeWire has no sinks and
    // not `onlyPipeWire`. A server is given until `deadline` to answer.
    static Outputs find(bool withDevices, bool onlyPipeWire,
                        std::chrono::steady_clock::time_point deadline);
    // Every name, sinks first.
    static std::vector<std::string> names(const Outputs& outputs);
    // The first output whose name contains `wanted` (empty: the default); no
    // match is said on standard error, naming the outputs, and gives the default.
    static OutputChoice choose(const Outputs& outputs, const std::string& wanted);

    Via via = Via::PortAudio;
    std::string name; // empty: the default of that way
};

} // namespace drelvix
