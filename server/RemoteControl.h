// Carries out remote requests on the console's thread through the window's
// own command panel, as a click would: the same frames, the same checks, the
// same failures. A file named remotely must lie under drive C:.
#pragma once

#include "server/ClientTable.h"
#include "server/ConnectionList.h"
#include "server/GoGuard.h"
#include "server/RemoteRequest.h"

#include <cstdint>
#include <string>

namespace plenx::server {

// What remote control needs of the window: its slot and file selection and
// its log.
class ConsoleView {
public:
    virtual ~ConsoleView() = default;
    virtual std::int32_t selectedSlot() const = 0;
    virtual std::string selectedFile() const = 0;
    // As the operator's choice of a slot item: the command panel's selection clears.
    virtual void selectSlot(std::int32_t slot) = 0;
    virtual void log(const std::string& line) = 0;
};

class RemoteControl {
public:
    RemoteControl(ConnectionList& connections, ClientTable& table, ConsoleView& view,
                  std::chrono::milliseconds guard)
        : connections_(connections), table_(table), view_(view), guard_(guard) {}

    // Runs one request (not Subscribe, which is the feedback's). Returns the
    // reason when it was refused or failed, also written to the log; empty
    // when it ran.
    std::string run(const RemoteRequest& request, GoGuard::Clock::time_point now);

private:
    void carryOut(const RemoteRequest& request, GoGuard::Clock::time_point now);

    ConnectionList& connections_;
    ClientTable& table_;
    ConsoleView& view_;
    GoGuard guard_;
};

} // namespace plenx::server
