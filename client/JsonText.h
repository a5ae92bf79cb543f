// The pieces of a JSON record: texts (8-bit paths become valid UTF-8, bytes
// that are not UTF-8 read as Latin-1), times in UTC with milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenx::json {

std::string text(std::string_view bytes);
std::string optionalText(const std::optional<std::string>& bytes); // null when absent
std::string number(const std::optional<std::int64_t>& value);
// "2026-12-17T23:59:01.234Z"
std::string time(std::int64_t utcMs);
// The local date of `utcMs`, "2026-12-17".
std::string localDay(std::int64_t utcMs);
// "\"name\":value"
std::string field(std::string_view name, std::string_view value);

} // namespace plenx::json
