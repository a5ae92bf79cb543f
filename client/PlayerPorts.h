// What the player's logic needs of its surroundings, as small interfaces: the
// main window implements them with Qt, tests with recording fakes.
#pragma once

#include "engine/Engine.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace plenx {

// Sends one whole frame on the connection; the result is not examined.
class ReplySender {
public:
    virtual ~ReplySender() = default;
    virtual void send(const std::string& frame) = 0;
};

// The end-of-play watcher's timer.
class WatcherSwitch {
public:
    virtual ~WatcherSwitch() = default;
    virtual void setWatcherEnabled(bool enabled) = 0;
};

// Why the main window closed; it decides the program's exit status.
enum class CloseReason {
    Requested,       // CLOSE, the user, a termination signal
    ConnectionEnded, // the teardown after the connection closed or failed
};

class PlayerWindow {
public:
    virtual ~PlayerWindow() = default;
    virtual WindowId nativeId() = 0;
    virtual void minimise() = 0;
    // Ends the program once the running handler returns; a second close changes nothing.
    virtual void closeWindow(CloseReason reason) = 0;
};

// Runs every event already pending for the thread, then returns.
class EventPump {
public:
    virtual ~EventPump() = default;
    virtual void processEvents() = 0;
};

// A real 1 ms sleep of the calling thread.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void sleep1ms() = 0;
};

class Connection {
public:
    virtual ~Connection() = default;
    // Starts a non-blocking connect; every failure arrives later as an error event.
    virtual void connectTo(const std::string& host, std::uint16_t port) = 0;
    // Closes the connection at once; no event follows.
    virtual void abort() = 0;
};

// The operator's reports: the default exception report and the modal error box.
class Reporter {
public:
    virtual ~Reporter() = default;
    virtual void report(std::string_view message) = 0;
    virtual void errorBox(std::string_view text) = 0;
    // One line for standard error only, e.g. where the player connects.
    virtual void note(std::string_view line) = 0;
};

struct PlayerPorts {
    Engine& engine;
    ReplySender& sender;
    WatcherSwitch& watcher;
    PlayerWindow& window;
    EventPump& pump;
    Sleeper& sleeper;
    Connection& connection;
    Reporter& reporter;
};

} // namespace plenx
