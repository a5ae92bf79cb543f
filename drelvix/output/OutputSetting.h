// Where the sound goes, from DRELVIX_OUTPUT: the sound device ("default", or
// unset; "device:NAME" for the first output whose name contains NAME;
// "pipewire" for PipeWire's default sink natively and nothing else), "null"
// (discarded in real time) or "wav:PATH" (written in real time); and the
// device latency from DRELVIX_LATENCY_MS.
#pragma once

#include <string>

namespace drelvix {

struct OutputSetting {
    enum class Kind { Device, Null, Wav };

    static OutputSetting fromEnvironment();
    static OutputSetting parse(const char* value);
    // Milliseconds, 0 for the device's own smallest; other values are said once.
    static int parseLatency(const char* value);

    Kind kind = Kind::Device;
    std::string path; // the file for Wav, the name asked for (empty: default) for Device
    bool onlyPipeWire = false;
    int latencyMs = 0;
};

} // namespace drelvix
