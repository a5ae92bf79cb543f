// The console's Open Sound Control settings, read from the environment:
// PLENX_OSC (where to listen), PLENX_OSC_ALLOW (senders besides loopback) and
// PLENX_OSC_GUARD_MS (how long a second "go" for a slot is ignored).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenx::server {

struct OscEndpoint {
    std::string host; // an IPv4 or IPv6 literal; empty for every interface
    std::uint16_t port = 0;
};

// "127.0.0.1:53100", "[::1]:53100" or ":53100" (every interface); nothing for
// the empty text.
// Fails with the reason for anything else.
std::optional<OscEndpoint> parseOscEndpoint(std::string_view text);

// The endpoint as the setting writes it.
std::string endpointText(const OscEndpoint& endpoint);

struct OscSettings {
    std::optional<OscEndpoint> endpoint; // none: no port opened
    std::string allow;
    std::chrono::milliseconds guard{100};

    // A setting that cannot be read is said once on standard error and left
    // at its default.
    static OscSettings fromEnvironment();
};

} // namespace plenx::server
