// The real player program driven from a test peer: a listener on an ephemeral
// loopback port, the player process started in a working folder that holds its
// "tonbreq.ini", and a frame reader with timeouts.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plenx::test {

using Clock = std::chrono::steady_clock;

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

// The player program, started in a working folder without a screen and with
// null sound, its standard error in "stderr.txt" there and the engine's call
// trace written to tracePath (none when it is empty), with the given command
// line after its name; killed if still running at the end. `env` adds to or
// replaces those settings.
class PlayerProcess : public ChildProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    PlayerProcess(const TempDir& folder, const std::string& tracePath, const Environment& env = {},
                  const std::vector<std::string>& arguments = {});
};

// The configuration file's three lines, with carriage return and line feed.
std::string configText(const std::string& host, int port, int bufferSize);

// The lines of the engine's call trace.
std::vector<std::string> traceLines(const std::string& path);

} // namespace plenx::test
