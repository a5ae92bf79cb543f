// Where the sound goes, from DRELVIX_OUTPUT: the sound device ("default", or
// unset), "null" (discarded in real time) or "wav:PATH" (written in real time).
#pragma once

#include <string>

namespace drelvix {

struct OutputSetting {
    enum class Kind { Device, Null, Wav };

    static OutputSetting fromEnvironment();
    static OutputSetting parse(const char* value);

    Kind kind = Kind::Device;
    std::string path;
};

} // namespace drelvix
