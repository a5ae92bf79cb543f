/*
 * Turns a signal into an event-loop call through a pipe: the handler only writes a byte, and a
 * notifier on the read end runs the callback.
 */
#include "platform/SignalQuit.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace plenx {

namespace {
int gPipe[2] = {-1, -1};

void handler(int) {
    const char byte = 1;
    [[maybe_unused]] const auto ignored = ::write(gPipe[1], &byte, 1);
}
} // namespace

void onTerminationSignals(std::function<void()> onSignal) {
    // Non-blocking at both ends, so a full pipe cannot stall the handler and the draining loop
    // ends once the pipe is empty.
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    auto* notifier =
        new QSocketNotifier(gPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fn = std::move(onSignal)] {
        char buf[64];
        // Drained first, so signals that piled up cause one call.
        while (::read(gPipe[0], buf, sizeof buf) > 0) {
        }
        fn();
    });
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

} // namespace plenx
