/*
 * Writes integers as decimal text and reads them back within 32 bits. parseNumber strips the
 * blanks and chooses the hex or decimal helper by a leading "$"; the helpers only report success
 * or failure, and the one exception is raised at the end. A sign before "$" goes to the decimal
 * helper, which rejects it.
 */
#include "protocol/NumberText.h"

#include "platform/Failure.h"

namespace plenx {

std::string numberText(std::int64_t value) {
    return std::to_string(value);
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parseHex(std::string_view digits, std::int32_t& out) {
    // Eight digits fill the 32 bits exactly; a ninth would push the first one out unnoticed.
    if (digits.empty() || digits.size() > 8) {
        return false;
    }
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) {
            return false;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    // The top bit becomes the sign: "$FFFFFFFF" gives -1.
    out = static_cast<std::int32_t>(value);
    return true;
}

bool parseDecimal(std::string_view text, std::int32_t& out) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    // The negative side reaches one further, so "-2147483648" is accepted while "2147483648" is
    // not.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > limit) {
            return false;
        }
    }
    out = static_cast<std::int32_t>(negative ? -value : value);
    return true;
}

} // namespace

std::int32_t parseNumber(std::string_view text) {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    std::int32_t value = 0;
    const bool ok = !rest.empty() && rest.front() == '$' ? parseHex(rest.substr(1), value)
                                                         : parseDecimal(rest, value);
    if (!ok) {
        throw Failure::invalidInteger(text);
    }
    return value;
}

} // namespace plenx
