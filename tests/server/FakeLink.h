// A player connection that keeps what was sent to it, and the text of the
// failure a body ends with.
#pragma once

#include "server/ConnectionList.h"

#include <exception>
#include <functional>
#include <string>

namespace plenx::server::test {

struct FakeLink : PlayerLink {
    std::string received;
    void send(const std::string& frame) override { received += frame; }
};

inline std::string failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

} // namespace plenx::server::test
