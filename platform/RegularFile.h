// Opening a file that must be a regular one, without waiting on it.
#pragma once

#include <string>

namespace plenx {

// Opens PATH for reading without blocking (a FIFO or a device would wait for
// ever) and keeps it only if it is a regular file; the descriptor is blocking
// again once kept. -1 with the reason otherwise.
int openRegularFile(const std::string& path, std::string& reason);

} // namespace plenx
