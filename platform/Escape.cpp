/*
 * Copies text byte by byte, replacing those that the chosen style does not let through; the two
 * styles differ over backslashes and the remaining control bytes.
 */
#include "platform/Escape.h"

namespace plenx {

std::string escapeControlBytes(std::string_view text, EscapeStyle style) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const bool terminal = style == EscapeStyle::terminal;
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // Unsigned, or bytes from 128 up could be negative and pass for control bytes.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\\' && !terminal) {
            out += "\\\\";
        } else if ((c < 32 || c == 127) && terminal) {
            out += "\\x";
            // Byte 27 becomes "\x1B": high digit 1, low digit 11.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

} // namespace plenx
