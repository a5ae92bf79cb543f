// The priority booster's choice of lines in the process list.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plenx::server {

// For a line of "process.txt" that holds a tab followed by key: the line's
// second field (between its first and second tab, empty without a second tab)
// followed by " HIGH". Nothing for a line that is not selected.
std::optional<std::string> niceParameters(std::string_view line, std::string_view key);

} // namespace plenx::server
