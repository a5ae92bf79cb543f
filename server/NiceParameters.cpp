/*
 * Selects a process line by a tab followed by the key and builds parameters from its second field.
 */
#include "server/NiceParameters.h"

namespace plenx::server {

std::optional<std::string> niceParameters(std::string_view line, std::string_view key) {
    std::string wanted = "\t";
    wanted.append(key);
    if (line.find(wanted) == std::string_view::npos) {
        return std::nullopt;
    }
    // For key "b", "x\t12\tb" gives "12 HIGH", while "x\tb" gives " HIGH".
    std::string_view field = line.substr(line.find('\t') + 1);
    const auto tab = field.find('\t');
    field = tab == std::string_view::npos ? std::string_view{} : field.substr(0, tab);
    std::string params(field);
    params.append(" HIGH");
    return params;
}

} // namespace plenx::server
