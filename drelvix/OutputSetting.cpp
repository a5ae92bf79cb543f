/*
 * Turns the text of DRELVIX_OUTPUT into a kind of output and, for a file, its path; unknown text
 * is reported and gives the sound device.
 */
#include "drelvix/OutputSetting.h"

#include "drelvix/ErrorLine.h"

#include <cstdlib>
#include <string_view>

namespace drelvix {

OutputSetting OutputSetting::fromEnvironment() {
    return parse(std::getenv("DRELVIX_OUTPUT"));
}

OutputSetting OutputSetting::parse(const char* value) {
    const std::string_view text = value != nullptr ? value : "";
    if (text.empty() || text == "default") {
        return {};
    }
    if (text == "null") {
        return {Kind::Null, {}};
    }
    // "wav:a.wav" gives the path "a.wav"; "wav:" alone names no file and is reported as unknown.
    if (text.starts_with("wav:") && text.size() > 4) {
        return {Kind::Wav, std::string(text.substr(4))};
    }
    writeErrorLine("unknown DRELVIX_OUTPUT \"" + escapeControlBytes(text) +
                   "\", using the sound device");
    return {};
}

} // namespace drelvix
