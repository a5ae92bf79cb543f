// Number texts on the wire: written as plain signed decimals, read by the
// system's integer parse.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plenx {

// Signed decimal, no leading zeros or plus sign.
std::string numberText(std::int64_t value);

// Skips leading blanks, then takes an optional sign and decimal digits within
// the signed 32-bit range, or "$" and one to eight hex digits taken as a
// signed 32-bit pattern; nothing may follow. Anything else, the empty text
// included, throws "'<text>' is not a valid integer value".
std::int32_t parseNumber(std::string_view text);

} // namespace plenx
