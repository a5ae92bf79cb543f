/*
 * Builds a metrics page as one growing string. family appends the HELP and TYPE lines, sample one
 * line with labels and value, and single does both for a family of one. Text comes out in the
 * order of the calls, so samples must follow their family's call.
 */
#include "metrics/Exposition.h"

#include <charconv>
#include <cmath>

namespace plenx::metrics {

namespace {
// HELP text escapes backslash and line feed only.
std::string escapedHelp(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Each character is replaced on its own, so the backslash an escape adds is not escaped
        // again.
        out += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : std::string(1, c);
    }
    return out;
}
} // namespace

std::string escapedLabel(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string valueText(double value) {
    // Infinities and NaN are sorted out first, as to_chars would spell them "inf" and "nan".
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // The shortest text that reads back as the same value.
    char text[32];
    // The longest such text, like -2.2250738585072014e-308, has 24 characters, so 32 are enough.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(escapedHelp(help)).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::sample(std::string_view name, double value, Labels labels) {
    text_.append(name);
    if (labels.size() > 0) {
        // The first label opens the brace and later ones follow a comma, as in {a="1",b="2"};
        // without labels there are no braces.
        char separator = '{';
        for (const auto& [label, labelValue] : labels) {
            text_.push_back(separator);
            text_.append(label).append("=\"").append(escapedLabel(labelValue)).append("\"");
            separator = ',';
        }
        text_.push_back('}');
    }
    text_.append(" ").append(valueText(value)).append("\n");
}

void Exposition::single(std::string_view name, std::string_view type, std::string_view help,
                        double value) {
    family(name, type, help);
    sample(name, value);
}

std::string_view buildVersion() {
    return PLENX_VERSION;
}

} // namespace plenx::metrics
