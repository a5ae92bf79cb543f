/*
 * Runs the client as a child process and plays the TCP peer at its other end. TestListener has to
 * come first, because its port is known only once bound and goes into the settings from
 * configText, which TempFolder can store where PlayerProcess will run. A descriptor from accept()
 * can be read through a FrameReader, which keeps leftover bytes between calls.
 */
#include "tests/client/PlayerProcess.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {

namespace {
int remainingMs(Clock::time_point deadline) {
    // Clamped at zero because poll() takes a negative timeout as no limit, so a passed deadline
    // would block for good.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
} // namespace

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "plenx-player-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::write(const std::string& name, const std::string& bytes) const {
    std::ofstream(file(name), std::ios::binary) << bytes;
}

std::string TempFolder::read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TestListener::TestListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so bind() picks a free one; getsockname() then writes it back into
    // addr.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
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
    // The caller owns the returned descriptor: neither this class nor FrameReader closes it.
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const int one = 1;
    ::setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return conn;
}

std::optional<std::string> FrameReader::next(std::chrono::milliseconds timeout) {
    // One deadline covers the whole call, so bytes trickling in do not extend it; a frame already
    // buffered is returned even with a zero timeout.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto lt = pending_.find('<');
        // Searching from the '<' skips a stray '>' before it: "x><ab>c" gives lt 2 and gt 5,
        // returns "ab" and leaves "c".
        const auto gt = pending_.find('>', lt == std::string::npos ? 0 : lt);
        if (lt != std::string::npos && gt != std::string::npos) {
            std::string text = pending_.substr(lt + 1, gt - lt - 1);
            pending_.erase(0, gt + 1);
            return text;
        }
        pollfd p{fd_, POLLIN, 0};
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
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the test
    // program.
    if (::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("short send");
    }
}

PlayerProcess::PlayerProcess(const TempFolder& folder, const std::string& tracePath)
    : errorFile_(folder.file("stderr.txt")) {
    const std::string program = std::string(PLENX_BIN_DIR) + "/Client";
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // Until execl() succeeds the child must leave by _exit(), which skips the exit handlers
        // and buffers copied from the parent; wait() shows a failed setup as 126 and a failed exec
        // as 127.
        const int err = ::open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        if (err < 0 || in < 0 || ::chdir(folder.path().c_str()) != 0) {
            ::_exit(126);
        }
        ::dup2(err, STDERR_FILENO);
        ::dup2(in, STDIN_FILENO);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("DRELVIX_OUTPUT", "null", 1);
        // The child inherits the test's environment, so a trace setting already there has to be
        // removed.
        if (tracePath.empty()) {
            ::unsetenv("DRELVIX_TRACE");
        } else {
            ::setenv("DRELVIX_TRACE", tracePath.c_str(), 1);
        }
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
}

PlayerProcess::~PlayerProcess() {
    // Once wait() has stored a status the child is reaped and its pid may be reused, so it must
    // not be signalled.
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> PlayerProcess::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Storing the status lets later calls return it without another waitpid(), which would
            // fail for a reaped child.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (Clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return status_;
}

void PlayerProcess::signal(int sig) const {
    ::kill(pid_, sig);
}

std::string PlayerProcess::errors() const {
    std::ifstream in(errorFile_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string configText(const std::string& host, int port, int bufferSize) {
    return host + "\r\n" + std::to_string(port) + "\r\n" + std::to_string(bufferSize) + "\r\n";
}

std::vector<std::string> traceLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    // A missing file gives an empty list, and a last line without a line feed still counts.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

} // namespace plenx::test
