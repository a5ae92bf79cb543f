/*
 * Reads the two environment variables into an OutputSetting. A value that cannot be used is
 * reported and replaced by the default, so parsing itself never fails and the caller has no error
 * to handle.
 */
#include "drelvix/output/OutputSetting.h"

#include "drelvix/shared/ErrorLine.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <string_view>

namespace drelvix {

namespace {
constexpr int kMaxLatencyMs = 2000;
}

OutputSetting OutputSetting::fromEnvironment() {
    OutputSetting setting = parse(std::getenv("DRELVIX_OUTPUT"));
    setting.latencyMs = parseLatency(std::getenv("DRELVIX_LATENCY_MS"));
    return setting;
}

OutputSetting OutputSetting::parse(const char* value) {
    const std::string_view text = value != nullptr ? value : "";
    if (text.empty() || text == "default") {
        return {};
    }
    if (text == "pipewire") {
        return {Kind::Device, {}, true};
    }
    if (text == "null") {
        return {Kind::Null, {}};
    }
    // The size test refuses a bare "wav:", which would otherwise give an empty path; it falls
    // through to the error line, as a bare "device:" does below.
    if (text.starts_with("wav:") && text.size() > 4) {
        return {Kind::Wav, std::string(text.substr(4))};
    }
    if (text.starts_with("device:") && text.size() > 7) {
        return {Kind::Device, std::string(text.substr(7))};
    }
    writeErrorLine("unknown DRELVIX_OUTPUT \"" + escapeControlBytes(text) +
                   "\", using the sound device");
    return {};
}

int OutputSetting::parseLatency(const char* value) {
    const std::string_view text = value != nullptr ? value : "";
    if (text.empty()) {
        return 0;
    }
    int ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    // The whole text has to be the number: "20" gives 20, "20ms" stops before the end, "0" and
    // "2001" are out of range, and a number too big for int sets `error`.
    if (error == std::errc() && end == text.data() + text.size() && ms >= 1 &&
        ms <= kMaxLatencyMs) {
        return ms;
    }
    writeErrorLine("DRELVIX_LATENCY_MS \"" + escapeControlBytes(text) +
                   "\" is not a number of milliseconds from 1 to " + std::to_string(kMaxLatencyMs) +
                   ", using the device's smallest");
    return 0;
}

} // namespace drelvix
