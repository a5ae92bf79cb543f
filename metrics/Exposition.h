// Prometheus' text exposition format, version 0.0.4: families with their
// HELP and TYPE lines, then their samples, label values escaped.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace plenx::metrics {

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// What the format's Content-Type names.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

class Exposition {
public:
    // Starts a family; type is "counter", "gauge" or "untyped".
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, double value, Labels labels = {});
    // A family of one sample.
    void single(std::string_view name, std::string_view type, std::string_view help, double value);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A label value as the format writes it: backslash, double quote and line
// feed escaped.
std::string escapedLabel(std::string_view value);
// A sample value: integers without a fraction, "+Inf", "-Inf", "NaN".
std::string valueText(double value);

// The version the programs were built as, for their build_info.
std::string_view buildVersion();

} // namespace plenx::metrics
