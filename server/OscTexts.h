// The texts of the console's Open Sound Control surface, each in one place.
#pragma once

namespace plenx::server {

// Every log line of the surface begins with it.
inline constexpr const char* kOscNote = "OSC: ";
inline constexpr const char* kOscError = "/plenx/error";

} // namespace plenx::server
