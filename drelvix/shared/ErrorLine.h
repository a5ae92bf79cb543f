// The engine's few messages on standard error, one line each. Paths come from
// peers, so control bytes are escaped before they reach a terminal.
#pragma once

#include "platform/Escape.h"

#include <string>
#include <string_view>

namespace drelvix {

using plenx::escapeControlBytes;

// "drelvix: TEXT" as one write.
void writeErrorLine(std::string_view text);

// "drelvix: cannot play "PATH": REASON"
void reportFileFailure(std::string_view path, std::string_view reason);

} // namespace drelvix
