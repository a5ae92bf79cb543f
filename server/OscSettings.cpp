/*
 * Turns environment text into checked settings for the OSC port. fromEnvironment() reads each
 * variable through setting(), which makes an unset variable look like an empty one, and hands the
 * endpoint text to parseOscEndpoint(). The parser throws Failure on bad text; fromEnvironment()
 * catches that, writes a note and keeps the default, so a typing error does not reach its caller.
 */
#include "server/OscSettings.h"

#include "platform/Failure.h"
#include "platform/Report.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdlib>

namespace plenx::server {

namespace {

constexpr std::int64_t kMaxGuardMs = 60000;

// inet_pton reads numeric addresses only, so nothing is looked up and a name such as localhost is
// refused. Sixteen bytes hold the result of either family.
bool isAddressLiteral(const std::string& host) {
    unsigned char buffer[16];
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::string setting(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

} // namespace

std::optional<OscEndpoint> parseOscEndpoint(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    // The last colon parts host from port, because an IPv6 host has colons of its own: [::1]:53100
    // splits into [::1] and 53100.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        throw Failure("no port in '" + std::string(text) + "' (HOST:PORT or :PORT)");
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(portText.begin(), portText.end(), port);
    // The number must fill the whole text: 80x stops before the end, and 70000 parses but fails
    // the range.
    if (error != std::errc() || end != portText.end() || port == 0 || port > 65535) {
        throw Failure("'" + std::string(portText) + "' is not a port number (1-65535)");
    }
    OscEndpoint endpoint{std::string(host), static_cast<std::uint16_t>(port)};
    if (!endpoint.host.empty() && !isAddressLiteral(endpoint.host)) {
        throw Failure("'" + endpoint.host + "' is not an IPv4 or IPv6 address");
    }
    return endpoint;
}

std::string endpointText(const OscEndpoint& endpoint) {
    // An IPv6 host gets its brackets back, so ::1 with port 53100 reads [::1]:53100 and parses
    // again.
    const bool six = endpoint.host.find(':') != std::string::npos;
    return (six ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

OscSettings OscSettings::fromEnvironment() {
    OscSettings settings;
    settings.allow = setting("PLENX_OSC_ALLOW");
    try {
        settings.endpoint = parseOscEndpoint(setting("PLENX_OSC"));
    } catch (const Failure& failure) {
        writeNote("PLENX_OSC: " + std::string(failure.what()) + "; no OSC port opened");
    }
    const std::string guard = setting("PLENX_OSC_GUARD_MS");
    if (!guard.empty()) {
        std::int64_t ms = -1;
        const auto [end, error] = std::from_chars(guard.data(), guard.data() + guard.size(), ms);
        // Trailing text such as 100ms is refused too, and guard then keeps its initial value.
        if (error != std::errc() || end != guard.data() + guard.size() || ms < 0 ||
            ms > kMaxGuardMs) {
            writeNote("PLENX_OSC_GUARD_MS: '" + guard + "' is not 0-60000 ms; 100 ms it is");
        } else {
            settings.guard = std::chrono::milliseconds(ms);
        }
    }
    return settings;
}

} // namespace plenx::server
