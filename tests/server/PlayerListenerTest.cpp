// The console's listener and its player connections over loopback, on a port
// of their own.
#include "server/PlayerListener.h"

#include "server/ConnectionList.h"
#include "tests/support/QtApp.h"

#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace plenx::server::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plenx::test::loopbackConnection;
using plenx::test::runUntil;

// A frame that fails is shown in a modal report box, whose event loop reads the
// same connection on: those reads only append, and the limit on an unfinished
// frame must hold there too, not once the box is confirmed.
TEST(PlayerListener, AnEndlessFrameIsCutOffWhileAReportBoxIsOpen) {
    plenx::test::qtApp();
    ConnectionList connections;
    bool closedWhileOpen = false;
    // The step stands in for the box: it runs the event loop until the
    // connection has gone, or for far longer than the peer needs to send.
    auto* listener = new PlayerListener(
        connections,
        [&](const std::string& text) {
            if (text == "PLAY x") {
                closedWhileOpen = runUntil([&] { return connections.count() == 0; }, 10s);
            }
        },
        nullptr);
    listener->open(0, 5);
    const int peer = loopbackConnection(listener->port());
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(runUntil([&] { return connections.count() == 1; }, 5s));

    std::size_t sent = 0;
    std::thread sender([&] {
        const std::string endless = "<PLAY x><" + std::string(8u << 20, 'x');
        for (ssize_t n = 0; sent < endless.size() && n >= 0; sent += static_cast<std::size_t>(n)) {
            n = ::send(peer, endless.data() + sent,
                       std::min<std::size_t>(endless.size() - sent, 65536), MSG_NOSIGNAL);
        }
    });
    testing::internal::CaptureStderr();
    runUntil([&] { return connections.count() == 0; }, 20s);
    const std::string errors = testing::internal::GetCapturedStderr();
    sender.join();
    EXPECT_TRUE(closedWhileOpen) << sent << " bytes sent";
    EXPECT_NE(
        errors.find("Sound Plenx: Frame longer than 1 MiB without its end; connection closed.\n"),
        std::string::npos)
        << errors;
    ::close(peer);
    delete listener;
}

} // namespace
} // namespace plenx::server::test
