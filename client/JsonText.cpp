/*
 * Builds the pieces of a JSON record as plain strings, with no document tree behind them. The
 * value makers return finished JSON, quotes included where JSON wants them, and field joins such a
 * value to its name; localDay is the exception and returns a bare date. Nothing is kept between
 * calls.
 */
#include "client/JsonText.h"

#include <cstdio>
#include <ctime>

namespace plenx::json {

namespace {

// The length of the UTF-8 sequence at `i`, 0 when it is not one.
std::size_t utf8Length(std::string_view s, std::size_t i) {
    const auto lead = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0x80 matches no case and gives 0.
    const std::size_t length = lead < 0x80       ? 1
                               : lead >> 5 == 6  ? 2
                               : lead >> 4 == 14 ? 3
                               : lead >> 3 == 30 ? 4
                                                 : 0;
    // A sequence cut off by the end of the text is refused before its missing bytes would be read.
    if (length == 0 || i + length > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

void appendEscaped(std::string& out, unsigned code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", code);
    out += hex;
}

} // namespace

std::string text(std::string_view bytes) {
    std::string out = "\"";
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
            ++i;
        } else if (byte < 0x20 || byte == 0x7F) {
            appendEscaped(out, byte);
            ++i;
        } else if (const std::size_t length = utf8Length(bytes, i); length > 0) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            appendEscaped(out, byte);
            ++i;
        }
    }
    return out + "\"";
}

std::string optionalText(const std::optional<std::string>& bytes) {
    return bytes ? text(*bytes) : "null";
}

std::string number(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : "null";
}

std::string time(std::int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char out[96];
    // The quotes are part of the result: 1234 ms is second 1 with 234 left over,
    // "1970-01-01T00:00:01.234Z".
    std::snprintf(out, sizeof out, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(utcMs % 1000));
    return out;
}

std::string localDay(std::int64_t utcMs) {
    const std::time_t seconds = static_cast<std::time_t>(utcMs / 1000);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    char out[64];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return out;
}

std::string field(std::string_view name, std::string_view value) {
    // Neither part is escaped here, so the value must already be JSON, as text or number return
    // it.
    std::string out = "\"";
    out.append(name);
    out += "\":";
    out.append(value);
    return out;
}

} // namespace plenx::json
