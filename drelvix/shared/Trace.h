// The call trace: one line per engine call, appended to the file named by
// DRELVIX_TRACE in a single write, so that lines of several processes never mix.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace drelvix {

class TraceLine {
public:
    explicit TraceLine(std::string_view operation);

    TraceLine& number(std::int64_t value);
    TraceLine& path(const char* bytes);
    // A field of words, escaped as a path is.
    TraceLine& text(std::string_view words);
    TraceLine& result(std::int32_t value);

    // Appends the line to the trace file when tracing is on.
    void write();

    const std::string& text() const { return line_; }

private:
    std::string line_;
};

} // namespace drelvix
