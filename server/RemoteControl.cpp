/*
 * Carries out one remote request through a CommandPanel built for that request, as if its slot and
 * file had been picked in the view. run() turns any standard exception into a log line and a
 * returned text; an empty text means success.
 */
#include "server/RemoteControl.h"

#include "platform/Failure.h"
#include "server/CommandPanel.h"
#include "server/DriveFile.h"
#include "server/OscTexts.h"

namespace plenx::server {

namespace {
constexpr std::int32_t kPanicFadeMs = 300;
} // namespace

std::string RemoteControl::run(const RemoteRequest& request, GoGuard::Clock::time_point now) {
    try {
        carryOut(request, now);
    } catch (const std::exception& failure) {
        view_.log(kOscNote + std::string(failure.what()));
        return failure.what();
    }
    return {};
}

void RemoteControl::carryOut(const RemoteRequest& request, GoGuard::Clock::time_point now) {
    std::int32_t slot = request.slot >= 0 ? request.slot : view_.selectedSlot();
    // A named file is checked before anything is sent; the browser's is the operator's own.
    const std::string file = request.file ? driveFile(*request.file) : view_.selectedFile();
    // Both lambdas capture by reference, so the panel sees later changes to slot; Panic relies on
    // this.
    CommandPanel panel(
        connections_, table_, [&slot] { return slot; }, [&file] { return file; });
    switch (request.action) {
    case RemoteAction::Go:
        // The range test keeps other slots, such as -1 for none, away from the guard; they go
        // straight to the panel.
        if (slot >= 0 && slot < kSlots && !guard_.admit(slot, now)) {
            throw Failure("a second go for slot " + std::to_string(slot + 1) +
                          " within the guard time is ignored");
        }
        panel.go();
        break;
    case RemoteAction::Command:
        panel.command(request.item);
        break;
    case RemoteAction::Value:
        panel.sendValue(request.keyword, request.value);
        break;
    case RemoteAction::Select:
        view_.selectSlot(slot);
        break;
    case RemoteAction::Panic:
        // Reuses slot as the counter, which redirects the panel on each pass: with 3 connections,
        // slots 0, 1 and 2 fade, provided kSlots is at least 3.
        for (slot = 0; slot < kSlots && slot < static_cast<std::int32_t>(connections_.count());
             ++slot) {
            panel.sendValue("FADEOUT", kPanicFadeMs);
        }
        break;
    case RemoteAction::Subscribe:
        break;
    }
}

} // namespace plenx::server
