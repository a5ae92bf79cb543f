#include "drelvix/shared/Trace.h"

#include "drelvix/shared/ErrorLine.h"

#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace drelvix {

namespace {

// Opened once, on the first call; -1 when tracing is off or the file cannot be opened.
int traceFile() {
    static const int fd = [] {
        const char* name = std::getenv("DRELVIX_TRACE");
        if (name == nullptr || *name == '\0') {
            return -1;
        }
        const int opened = ::open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (opened < 0) {
            writeErrorLine("cannot write the trace \"" + escapeControlBytes(name) +
                           "\": " + std::strerror(errno));
        }
        return opened;
    }();
    return fd;
}

} // namespace

TraceLine::TraceLine(std::string_view operation) : line_(operation) {}

TraceLine& TraceLine::number(std::int64_t value) {
    line_ += '\t';
    line_ += std::to_string(value);
    return *this;
}

TraceLine& TraceLine::path(const char* bytes) {
    line_ += '\t';
    line_ += escapeControlBytes(bytes != nullptr ? bytes : "", plenx::EscapeStyle::traceField);
    return *this;
}

TraceLine& TraceLine::text(std::string_view words) {
    line_ += '\t';
    line_ += escapeControlBytes(words, plenx::EscapeStyle::traceField);
    return *this;
}

TraceLine& TraceLine::result(std::int32_t value) {
    line_ += "\t=";
    return number(value);
}

void TraceLine::write() {
    const int fd = traceFile();
    if (fd < 0) {
        return;
    }
    line_ += '\n';
    // One write per line keeps lines whole under O_APPEND; a short write is not retried,
    // as a second write could interleave with another process's line.
    [[maybe_unused]] const auto written = ::write(fd, line_.data(), line_.size());
}

} // namespace drelvix
