/*
 * Writes the engine's messages to standard error and makes control bytes in file paths visible.
 */
#include "drelvix/ErrorLine.h"

#include <cstdio>
#include <unistd.h>

namespace drelvix {

std::string escapeControlBytes(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative, pass for control bytes
        // and get escaped.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte < 32 || byte == 127) {
            // Room for four characters and the terminator: byte 27 becomes \x1B.
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += ch;
        }
    }
    return out;
}

void writeErrorLine(std::string_view text) {
    const std::string line = "drelvix: " + std::string(text) + "\n";
    // The line goes out in one call, so that messages from different threads are less likely to
    // mix.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

void reportFileFailure(std::string_view path, std::string_view reason) {
    writeErrorLine("cannot play \"" + escapeControlBytes(path) + "\": " + std::string(reason));
}

} // namespace drelvix
