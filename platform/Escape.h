// Bytes from peers written where a byte could disturb the reader: a terminal
// stream, or a field of the engine's call trace.
#pragma once

#include <string>
#include <string_view>

namespace plenx {

enum class EscapeStyle {
    // Control bytes (below 32, and 127) as "\t", "\n", "\r" or "\xHH", so that
    // nothing a peer sends can move a terminal's cursor or forge a line.
    terminal,
    // A backslash as "\\", and "\t", "\n", "\r"; every other byte as it is, so
    // that a field never holds the trace's separators and reads back whole.
    traceField,
};

std::string escapeControlBytes(std::string_view text, EscapeStyle style = EscapeStyle::terminal);

} // namespace plenx
