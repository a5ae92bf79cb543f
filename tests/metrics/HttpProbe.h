// Plain HTTP over loopback sockets, byte for byte as a test wants to send it.
#pragma once

#include <chrono>
#include <string>

namespace plenx::test {

// A loopback port that was free a moment ago.
int freePort();
// A connection to 127.0.0.1:port, or -1.
int connectLoopback(int port);
// Reads until the peer closes or `timeout` passes; what came.
std::string readUntilClosed(int fd, std::chrono::milliseconds timeout, bool* closed = nullptr);
// Sends `request` on a connection of its own; the whole response.
std::string sendRequest(int port, const std::string& request,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
// GET path; the response's body, empty unless the status is 200.
std::string httpGet(int port, const std::string& path);

} // namespace plenx::test
