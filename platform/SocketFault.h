// A socket call that failed, as the system reported it.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

namespace plenx {

// The system's error number, its text and the call.
struct SocketFault {
    int code;
    std::string text;
    std::string api; // "connect", "send" or "recv"

    static SocketFault fromErrno(int code, std::string_view api) {
        return SocketFault{code, std::strerror(code), std::string(api)};
    }
};

} // namespace plenx
