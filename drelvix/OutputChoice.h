// Which output "default" and "device:NAME" mean: a sound server's sinks when a
// server answers (natively, as PortAudio reaches a server only through ALSA's
// plugin), and PortAudio's outputs (ALSA, JACK) otherwise or beside them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace drelvix {

struct OutputChoice {
    enum class Via { Server, PortAudio };

    // The server's sinks (nothing: no server answers) and PortAudio's outputs.
    struct Outputs {
        std::optional<std::vector<std::string>> sinks;
        std::vector<std::string> devices;
    };

    // What there is now; PortAudio is asked only when `withDevices` or no server answers.
    static Outputs find(bool withDevices);
    // Every name, sinks first.
    static std::vector<std::string> names(const Outputs& outputs);
    // The first output whose name contains `wanted` (empty: the default); no
    // match is said on standard error, naming the outputs, and gives the default.
    static OutputChoice choose(const Outputs& outputs, const std::string& wanted);

    Via via = Via::PortAudio;
    std::string name; // empty: the default of that way
};

} // namespace drelvix
