/*
 * Joins each line whole before its one write; text goes out as given, so callers escape it first,
 * as reportFileFailure does the path.
 */
#include "drelvix/shared/ErrorLine.h"

#include <unistd.h>

namespace drelvix {

void writeErrorLine(std::string_view text) {
    const std::string line = "drelvix: " + std::string(text) + "\n";
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
}

void reportFileFailure(std::string_view path, std::string_view reason) {
    writeErrorLine("cannot play \"" + escapeControlBytes(path) + "\": " + std::string(reason));
}

} // namespace drelvix
