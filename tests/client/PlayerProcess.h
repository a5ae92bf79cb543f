// The real player program driven from a test peer: a temporary working folder
// with its "tonbreq.ini", a listener on an ephemeral loopback port, the player
// process started without a screen and with null sound output, and a frame
// reader with timeouts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace plenx::test {

using Clock = std::chrono::steady_clock;

// A temporary folder, removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

// A loopback listener on an ephemeral port.
class TestListener {
public:
    TestListener();
    ~TestListener();
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;
    int port() const { return port_; }
    // The accepted connection's descriptor, or -1 after the timeout.
    int accept(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
    int port_ = 0;
};

// One connection's byte stream, cut into frame texts.
class FrameReader {
public:
    explicit FrameReader(int fd) : fd_(fd) {}
    // The next frame text, or nothing when none came in time or the peer closed.
    std::optional<std::string> next(std::chrono::milliseconds timeout);
    // Sends bytes in one send.
    void send(const std::string& bytes) const;

private:
    int fd_;
    std::string pending_;
};

// The player program, started in a working folder, with the engine's call trace
// written to tracePath (none when it is empty); killed if still running at the end.
class PlayerProcess {
public:
    PlayerProcess(const TempFolder& folder, const std::string& tracePath);
    ~PlayerProcess();
    PlayerProcess(const PlayerProcess&) = delete;
    PlayerProcess& operator=(const PlayerProcess&) = delete;

    // The exit status, or nothing while it still runs after the timeout
    // (-1 when a signal ended it).
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void signal(int sig) const;
    // What the player wrote to standard error.
    std::string errors() const;

private:
    pid_t pid_ = -1;
    std::string errorFile_;
    std::optional<int> status_;
};

// The configuration file's three lines, with carriage return and line feed.
std::string configText(const std::string& host, int port, int bufferSize);

// The lines of the engine's call trace.
std::vector<std::string> traceLines(const std::string& path);

} // namespace plenx::test
