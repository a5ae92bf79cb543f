// Measures how long a player's reply takes to reach an OSC subscriber through
// the console (read, logged, filed, sent as /plenx/slot/1/reply), quiet and
// while one sender floods the console with 1000 volume messages a second.
// Prints the median, 99th percentile and largest delay of each phase on
// standard error (the console's log goes to standard output). Runs offscreen
// with a recording engine.
//
//   build/bench/server_osc_burst_probe >/dev/null
#include "server/OscConsole.h"
#include "server/Shell.h"
#include "server/TForm1.h"
#include "tests/support/QtApp.h"
#include "tests/support/RecordingEngine.h"

#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kReplies = 250; // one every 20 ms: five seconds a phase

// The replies thread writes a send time into sent[n] and the listener thread reads it in onReply,
// so both take the mutex. The vector has its full size from the start, so writing an entry never
// moves the others.
struct Shared {
    std::mutex mutex;
    std::vector<Clock::time_point> sent = std::vector<Clock::time_point>(kReplies);
    std::vector<double> delaysMs;
};

// The subscriber: files the arrival of each numbered reply.
int onReply(const char*, const char*, lo_arg** argv, int, lo_message, void* data) {
    auto* shared = static_cast<Shared*>(data);
    // The text comes without angle brackets: the 7 characters "SIZE 0 " are skipped, so "SIZE 0
    // 42" gives 42, the index of its send time.
    const int n = std::atoi(reinterpret_cast<const char*>(argv[0]) + 7); // "SIZE 0 n"
    const std::lock_guard lock(shared->mutex);
    // Keeps any number outside 0 to 249 from indexing past the end of sent.
    if (n >= 0 && n < kReplies) {
        shared->delaysMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - shared->sent[n]).count());
    }
    // Zero tells liblo that the message is handled, so it tries no further method.
    return 0;
}

// Runs on the thread that owns the form. The console does its work only while this thread is in
// the Qt event loop, so sending and listening have threads of their own and this one sits in
// qWait.
void phase(const char* name, plenx::server::TForm1& form, lo_server subscriber, bool flood) {
    Shared shared;
    lo_server_add_method(subscriber, "/plenx/slot/1/reply", "s", onReply, &shared);
    std::atomic<bool> done{false};
    const std::string oscPort = std::to_string(form.remoteControl()->port());
    const lo_address console = lo_address_new("127.0.0.1", oscPort.c_str());
    lo_send(console, "/plenx/subscribe", "i", lo_server_get_port(subscriber));
    lo_address_free(console);
    // Lets the event loop take in the subscription before the first reply is sent.
    QTest::qWait(100);
    std::thread flooder([&] {
        const lo_address console = lo_address_new("127.0.0.1", oscPort.c_str());
        auto next = Clock::now();
        // In the quiet phase the loop ends at once and the thread sends nothing.
        while (flood && !done) {
            lo_send(console, "/plenx/slot/1/volume", "f", -6.0f);
            // The deadline moves by a fixed 1 ms, so the time lo_send takes does not add up and
            // lower the rate.
            next += std::chrono::milliseconds(1);
            std::this_thread::sleep_until(next);
        }
        lo_address_free(console);
    });
    std::thread listener([&] {
        while (!done) {
            // Waits at most 50 ms, so the thread soon sees done and can be joined.
            lo_server_recv_noblock(subscriber, 50);
        }
    });
    // The player: a plain connection to the console, read and discarded.
    const int player = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(form.serverPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(player, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // Without TCP_NODELAY the kernel could hold back a small frame to join it with the next, and
    // that wait would count as the console's delay.
    const int on = 1;
    ::setsockopt(player, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread replies([&] {
        char sink[4096];
        for (int n = 0; n < kReplies; ++n) {
            const std::string frame = "<SIZE 0 " + std::to_string(n) + ">";
            {
                const std::lock_guard lock(shared.mutex);
                // Stamped before the send, so the time is there when the reply arrives. The lock
                // is released first, so a slow send does not hold up onReply.
                shared.sent[n] = Clock::now();
            }
            ::send(player, frame.data(), frame.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Empties what the console has sent back without waiting for more, so the receive
            // buffer cannot fill up.
            while (::recv(player, sink, sizeof sink, MSG_DONTWAIT) > 0) {
            }
        }
    });
    // 250 * 20 + 500 = 5500 ms of event loop: five seconds of replies and half a second for late
    // ones. The joins below stop the loop, so the console's work must be done by then.
    QTest::qWait(kReplies * 20 + 500);
    done = true;
    replies.join();
    flooder.join();
    listener.join();
    ::close(player);
    // The method holds a pointer to the local shared, so it has to go before this function
    // returns.
    lo_server_del_method(subscriber, "/plenx/slot/1/reply", "s");
    // The listener has been joined, so no lock is needed.
    std::vector<double> d = shared.delaysMs;
    std::sort(d.begin(), d.end());
    const auto at = [&](double q) {
        // With 250 delays the median is entry 124 (0.5 * 249, cut down) and the 99th percentile
        // entry 246.
        return d.empty() ? 0 : d[static_cast<std::size_t>(q * (d.size() - 1))];
    };
    const auto counts = form.remoteControl()->counts();
    std::fprintf(stderr,
                 "%s: %zu of %d replies, delay median %.2f ms, p99 %.2f ms, max %.2f ms; "
                 "OSC delivered %llu, rate-limited %llu\n",
                 name, d.size(), kReplies, at(0.5), at(0.99), d.empty() ? 0 : d.back(),
                 static_cast<unsigned long long>(counts.delivered),
                 static_cast<unsigned long long>(counts.limited));
}

} // namespace

// Both phases share one form and one subscriber, so the quiet figures are the baseline for the
// flooded ones.
int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    plenx::test::qtApp();
    plenx::test::RecordingEngine engine;
    plenx::server::PlatformShell shell;
    plenx::server::TForm1 form(engine, shell, 0);
    form.show();
    plenx::server::OscSettings settings;
    // Port 0 leaves the choice to the system; phase() asks the console for the port it got.
    settings.endpoint = plenx::server::OscEndpoint{"127.0.0.1", 0};
    form.openRemoteControl(settings);
    const lo_server subscriber = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    phase("quiet", form, subscriber, false);
    phase("1000 messages/s from one sender", form, subscriber, true);
    lo_server_free(subscriber);
    return 0;
}
