/*
 * Gives a test its end of a conversation with the player: a loopback socket that the player
 * connects to, and the command line, environment and folder it is started with. The listener has
 * its port as soon as it is constructed, so that port can go into the configuration text before
 * the player starts. The descriptor that accept() returns is wrapped in a FrameReader, which
 * collects received bytes and hands them out frame by frame. Neither class closes that descriptor;
 * it stays the caller's.
 */
#include "tests/support/PlayerProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::test {

namespace {
// Whole milliseconds left, rounded down and never below zero: poll() takes a negative timeout as
// "wait for ever".
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

TestListener::TestListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero here, so bind() lets the kernel choose a free one;
    // getsockname() then writes the chosen port back into addr.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_, 5) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
}

TestListener::~TestListener() {
    ::close(fd_);
}

int TestListener::accept(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return -1;
    }
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    // Without TCP_NODELAY a small send could be held back until the player acknowledged the one
    // before.
    const int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return conn;
}

std::optional<std::string> FrameReader::next(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // The '>' is sought only from the '<' on, so stray bytes before a frame are dropped with
        // it. With "x>a<12><3" pending, lt is 3 and gt is 6: "12" is returned and "<3" stays for
        // the next call.
        const auto lt = pending_.find('<');
        const auto gt = pending_.find('>', lt == std::string::npos ? 0 : lt);
        if (lt != std::string::npos && gt != std::string::npos) {
            std::string text = pending_.substr(lt + 1, gt - lt - 1);
            pending_.erase(0, gt + 1);
            return text;
        }
        pollfd p{fd_, POLLIN, 0};
        // The deadline covers the whole call, so bytes that trickle in do not extend it. A partial
        // frame stays in pending_ after a time-out and can be completed by a later call.
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
            return std::nullopt;
        }
        char buf[4096];
        const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buf, static_cast<std::size_t>(got));
    }
}

void FrameReader::send(const std::string& bytes) const {
    // MSG_NOSIGNAL turns a send to a closed peer into an error, and so into the exception, where
    // SIGPIPE would end the test program.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("short send");
    }
}

namespace {
ChildOptions playerOptions(const TempDir& folder, const std::string& tracePath,
                           const std::vector<std::pair<std::string, std::string>>& env) {
    ChildOptions options;
    options.workDir = folder.path();
    options.errorFile = folder.file("stderr.txt");
    options.setEnv = {{"QT_QPA_PLATFORM", "offscreen"}, {"DRELVIX_OUTPUT", "null"}};
    options.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY"};
    // The variable is removed, not just left unset, as the test's own environment may hold one
    // that the player would inherit.
    if (tracePath.empty()) {
        options.unsetEnv.emplace_back("DRELVIX_TRACE");
    } else {
        options.setEnv.emplace_back("DRELVIX_TRACE", tracePath);
    }
    // Applied last so that the caller's values win: a name already present has its value replaced
    // in place, any other is appended. When env repeats a name, its last value counts.
    for (const auto& setting : env) {
        const auto same = std::find_if(options.setEnv.begin(), options.setEnv.end(),
                                       [&](const auto& s) { return s.first == setting.first; });
        if (same != options.setEnv.end()) {
            same->second = setting.second;
        } else {
            options.setEnv.push_back(setting);
        }
    }
    return options;
}
} // namespace

namespace {
std::vector<std::string> playerCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {std::string(PLENX_BIN_DIR) + "/Client"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}
} // namespace

PlayerProcess::PlayerProcess(const TempDir& folder, const std::string& tracePath,
                             const Environment& env, const std::vector<std::string>& arguments)
    : ChildProcess(playerCommand(arguments), playerOptions(folder, tracePath, env)) {}

std::string configText(const std::string& host, int port, int bufferSize) {
    return host + "\r\n" + std::to_string(port) + "\r\n" + std::to_string(bufferSize) + "\r\n";
}

std::vector<std::string> traceLines(const std::string& path) {
    // A file that does not exist gives an empty list. A last line without a line feed is still
    // returned, so a trace read while it is being written may end in half a line.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace plenx::test
