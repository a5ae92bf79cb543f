#include "tests/metrics/HttpProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::test {

namespace {
sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}
} // namespace

int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 has the kernel pick a free port, which getsockname then reads back.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string readUntilClosed(int fd, std::chrono::milliseconds timeout, bool* closed) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string got;
    bool ended = false;
    while (!ended) {
        // Worked out anew each round, so bytes that trickle in cannot stretch the wait beyond the
        // timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 is the peer's orderly close and a negative result an error such as a reset; both count
        // as closed, a timeout does not.
        ended = n <= 0;
        got.append(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    if (closed != nullptr) {
        *closed = ended;
    }
    return got;
}

std::string sendRequest(int port, const std::string& request, std::chrono::milliseconds timeout) {
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return "";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response = readUntilClosed(fd, timeout);
    ::close(fd);
    return response;
}

std::string httpGet(int port, const std::string& path) {
    const std::string response = sendRequest(
        port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    const auto body = response.find("\r\n\r\n");
    if (response.rfind("HTTP/1.1 200 ", 0) != 0 || body == std::string::npos) {
        return "";
    }
    return response.substr(body + 4);
}

} // namespace plenx::test
