// The socket layer on loopback: connections and the listener against plain
// POSIX peers, driven by Qt's event loop as the programs drive them.
#include "platform/TcpConnection.h"
#include "platform/Failure.h"
#include "platform/TcpListener.h"

#include "tests/support/Loopback.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plenx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plenx::test::loopbackConnection;
using plenx::test::runUntil;

// A plain socket's end of a connection.
struct Peer {
    // The struct owns this descriptor, and -1 means there is none. A copy would close it twice, so
    // vectors of peers get their size at construction and do not grow.
    int fd = -1;
    ~Peer() { closeIt(); }
    void closeIt() {
        if (fd >= 0) {
            ::close(fd);
            // Back to -1, so that the destructor does not close a number the system may have given
            // to another socket by then.
            fd = -1;
        }
    }
    // Closing sends a reset instead of an orderly end.
    void resetIt() {
        // Lingering switched on with a time of zero makes close drop the connection at once.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        closeIt();
    }
    // MSG_NOSIGNAL turns a vanished reader into a failed assertion instead of a SIGPIPE that ends
    // the test program.
    void send(const std::string& bytes) const {
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Everything until the other side closes, or what came before the timeout.
    std::string readAll(std::chrono::milliseconds timeout = 10s) const {
        std::string out;
        const auto deadline = Clock::now() + timeout;
        // Waiting in slices of 100 ms lets the loop look at the deadline even when no bytes come.
        for (pollfd p{fd, POLLIN, 0}; Clock::now() < deadline && ::poll(&p, 1, 100) >= 0;) {
            char chunk[65536];
            // poll also returns when its slice runs out with nothing to read, so the receive
            // itself must not block.
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            // Zero bytes mean the other side closed in an orderly way; a negative result just
            // leads to another round.
            if (got == 0) {
                break;
            }
            if (got > 0) {
                out.append(chunk, static_cast<std::size_t>(got));
            }
        }
        return out;
    }
};

// A plain loopback listener for the layer's connections to reach.
struct PlainListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    // The address carries port 0, so the system picks a free port, and getsockname then tells
    // which one. Tests can thus run side by side without agreeing on numbers.
    PlainListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 5);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~PlainListener() { ::close(fd); }
    // Blocks until a connection is waiting, so a connect must have been started before this is
    // called.
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

bool lowDelay(int fd) {
    int on = 0;
    socklen_t length = sizeof on;
    ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length);
    return on != 0;
}

// Everything a connection tells its owner, in order.
struct Recorder {
    std::vector<std::string> events;
    std::string bytes;
    std::optional<SocketFault> fault;

    // The handlers capture this, so a Recorder must stay at its address once made.
    explicit Recorder(TcpConnection& connection) {
        QObject::connect(&connection, &TcpConnection::connected,
                         [this] { events.push_back("connected"); });
        QObject::connect(&connection, &TcpConnection::received, [this](std::string_view got) {
            // TCP may split the bytes into any number of reads, so neighbouring reads count as one
            // event. The event lists then stay the same from run to run, while bytes still
            // collects the whole content.
            if (!got.empty() && (events.empty() || events.back() != "received")) {
                events.push_back("received");
            }
            bytes.append(got);
        });
        QObject::connect(&connection, &TcpConnection::closed,
                         [this] { events.push_back("closed"); });
        QObject::connect(&connection, &TcpConnection::failed, [this](const SocketFault& f) {
            events.push_back("failed " + f.api);
            fault = f;
        });
    }
};

// A connection of the layer, connected to a plain peer.
struct Pair {
    // The order of the members matters: the recorder takes a reference to the connection and so
    // must come after it.
    PlainListener listener;
    TcpConnection connection;
    Recorder recorder{connection};
    Peer peer;

    Pair() {
        connection.connectTo("127.0.0.1", listener.port);
        // The system completes the handshake by itself, so this blocking accept returns without
        // the event loop. The connection learns that it is open only when events run, hence the
        // wait below.
        peer.fd = listener.accept();
        EXPECT_TRUE(runUntil([this] { return connection.isOpen(); }));
    }
};

TEST(TcpConnection, FailuresCarryTheSystemsNumberAndCall) {
    // A scenario returns the fault it met, or nothing, and the loop at the end compares that with
    // the expected number and call.
    struct Case {
        const char* name;
        std::function<std::optional<SocketFault>()> scenario;
        int code;
        const char* api;
    };
    const std::vector<Case> cases = {
        {"connect refused",
         [] {
             std::uint16_t closed = 0;
             {
                 // A port that was just bound and released again has no listener, so connecting to
                 // it is refused.
                 PlainListener gone;
                 closed = gone.port;
             }
             TcpConnection connection;
             Recorder recorder(connection);
             connection.connectTo("127.0.0.1", closed);
             EXPECT_TRUE(recorder.events.empty()); // never inside the call
             runUntil([&] { return recorder.fault.has_value(); });
             EXPECT_FALSE(connection.isOpen());
             return recorder.fault;
         },
         ECONNREFUSED, "connect"},
        {"reset by the peer, on receive",
         [] {
             Pair pair;
             pair.peer.resetIt();
             runUntil([&] { return pair.recorder.fault.has_value(); });
             // A reset is reported once as a failure, with no "closed" after it.
             EXPECT_EQ(pair.recorder.events,
                       (std::vector<std::string>{"connected", "failed recv"}));
             return pair.recorder.fault;
         },
         ECONNRESET, "recv"},
        {"send to a peer that has gone",
         [] {
             Pair pair;
             pair.peer.closeIt();
             // No event runs in between: the first send draws the peer's reset,
             // the next one is refused (without a SIGPIPE that would end the test).
             EXPECT_EQ(pair.connection.send("<A>"), std::nullopt);
             // With no events asked for, poll reports only errors and hang-ups. It therefore waits
             // up to five seconds for the peer's reset to arrive, without reading from the socket.
             pollfd p{pair.connection.descriptor(), 0, 0};
             ::poll(&p, 1, 5000);
             return pair.connection.send("<B>");
         },
         EPIPE, "send"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fault = c.scenario();
        // The lines below dereference the fault, so a scenario without one must stop here.
        ASSERT_TRUE(fault.has_value());
        EXPECT_EQ(fault->code, c.code);
        EXPECT_EQ(fault->api, c.api);
        EXPECT_EQ(fault->text, std::strerror(c.code));
    }
}

// The missing address is thrown by connectTo itself, whereas a refused connect arrives later
// through the failed signal.
TEST(TcpConnection, AnEmptyHostFailsAtOnce) {
    TcpConnection connection;
    try {
        connection.connectTo("", 1032);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "No address specified");
    }
}

TEST(TcpConnection, AnOrderlyCloseComesAfterTheBytesAndClosesTheConnection) {
    Pair pair;
    EXPECT_TRUE(lowDelay(pair.connection.descriptor()));
    // Bytes and close are both sent before the event loop runs again, so the connection may find
    // them together and must still deliver the bytes first.
    pair.peer.send("<SIZE 0 1000>");
    pair.peer.closeIt();
    EXPECT_TRUE(runUntil(
        [&] { return !pair.recorder.events.empty() && pair.recorder.events.back() == "closed"; }));
    EXPECT_EQ(pair.recorder.events, (std::vector<std::string>{"connected", "received", "closed"}));
    EXPECT_EQ(pair.recorder.bytes, "<SIZE 0 1000>");
    EXPECT_FALSE(pair.connection.isOpen());
    EXPECT_EQ(pair.connection.send("<PLAY>"), std::nullopt); // not open: nothing sent
}

// More than the system takes at once: the rest waits and leaves in order.
TEST(TcpConnection, WhatTheSystemDoesNotTakeWaitsAndNothingIsLost) {
    Pair pair;
    // A small send buffer makes the system refuse bytes early, which leaves the rest waiting in
    // the connection.
    const int small = 65536;
    ::setsockopt(pair.connection.descriptor(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string sent;
    std::size_t mostWaiting = 0;
    // A frame is a little over 1000 bytes, so stopping 2000 short keeps the total below
    // kMostUnsent even if the system took nothing at all.
    for (int i = 0; sent.size() < TcpConnection::kMostUnsent - 2000; ++i) {
        const std::string frame = "<SIZE " + std::to_string(i) + " " + std::string(1000, 'x') + ">";
        ASSERT_EQ(pair.connection.send(frame), std::nullopt);
        sent += frame;
        mostWaiting = std::max(mostWaiting, pair.connection.unsent());
    }
    // Without bytes that really had to wait, the comparison at the end would prove nothing about
    // the queue.
    EXPECT_GT(mostWaiting, 0u);
    std::string got;
    // The peer reads on its own thread because this one must run the event loop that sends the
    // waiting bytes. Only after the join may this thread look at got.
    std::thread reader([&] { got = pair.peer.readAll(30s); });
    runUntil([&] { return pair.connection.unsent() == 0; }, 30s);
    // Closing comes after the queue is empty, and gives the reader the end of stream that stops it
    // before its timeout.
    pair.connection.close();
    reader.join();
    EXPECT_EQ(got.size(), sent.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
    EXPECT_TRUE(got == sent);
}

// A peer that never reads cannot make the connection hold more and more.
TEST(TcpConnection, APeerThatNeverReadsFailsTheSendPastTheBound) {
    Pair pair;
    std::optional<SocketFault> fault;
    std::size_t sent = 0;
    const std::string frame = "<SIZE 0 " + std::string(1000, 'x') + ">";
    // The factor of 8 only ends the loop should the bound not hold. The system's own buffers take
    // a share first, so more than kMostUnsent bytes can be accepted before the failure.
    while (!fault && sent < 8 * TcpConnection::kMostUnsent) {
        fault = pair.connection.send(frame);
        sent += frame.size();
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->code, ENOBUFS);
    EXPECT_EQ(fault->api, "send");
    EXPECT_GT(sent, TcpConnection::kMostUnsent);
    // The failure also drops what was still waiting.
    EXPECT_EQ(pair.connection.unsent(), 0u);
}

// An address that drops the connect: a listener whose queue is full, which
// ignores further connection requests.
TEST(TcpConnection, AnAddressThatDoesNotAnswerFailsAfterTheConnectLimit) {
    PlainListener silent;
    ::listen(silent.fd, 0);
    // Nobody accepts these four connects, so they fill the queue. They are non-blocking because
    // one that finds no room would otherwise hold up the test.
    std::vector<Peer> queued(4);
    for (Peer& peer : queued) {
        peer.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(silent.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    TcpConnection connection;
    EXPECT_EQ(connection.connectLimit(), 30s);
    // Shortens the default of 30 seconds, which the line above pins, so that the test need not
    // wait that long.
    connection.setConnectLimit(300ms);
    Recorder recorder(connection);
    connection.connectTo("127.0.0.1", silent.port);
    ASSERT_TRUE(runUntil([&] { return recorder.fault.has_value(); }, 10s));
    EXPECT_EQ(recorder.events, std::vector<std::string>{"failed connect"});
    // The connection's own limit is reported with the number the system uses for a connect that
    // timed out.
    EXPECT_EQ(recorder.fault->code, ETIMEDOUT);
    EXPECT_FALSE(connection.isOpen());
}

TEST(TcpListener, AcceptsInOrderOfArrivalWithLowDelay) {
    TcpListener listener;
    listener.open(0, 5);
    ASSERT_NE(listener.port(), 0);
    // Kept in order of acceptance, and behind pointers so that growing the vector does not move a
    // recorder that signals refer to.
    std::vector<std::unique_ptr<Recorder>> accepted;
    QObject::connect(&listener, &TcpListener::accepted, [&](TcpConnection* connection) {
        EXPECT_TRUE(connection->isOpen());
        EXPECT_TRUE(lowDelay(connection->descriptor()));
        accepted.push_back(std::make_unique<Recorder>(*connection));
    });
    std::vector<Peer> peers(3);
    for (std::size_t i = 0; i < peers.size(); ++i) {
        peers[i].fd = loopbackConnection(listener.port());
        ASSERT_GE(peers[i].fd, 0);
        peers[i].send(std::string(1, static_cast<char>('A' + i)));
    }
    // Joins the bytes by order of acceptance, not of reading, so "ABC" shows that the first peer
    // to connect was accepted first.
    const auto allRead = [&] {
        std::string order;
        for (const auto& recorder : accepted) {
            order += recorder->bytes;
        }
        return order;
    };
    EXPECT_TRUE(runUntil([&] { return allRead().size() == peers.size(); }));
    EXPECT_EQ(allRead(), "ABC");
}

// Opening reports its failure by throwing; 98 is Linux's number for an address in use.
TEST(TcpListener, APortInUseFailsWithTheSystemsNumber) {
    TcpListener first;
    first.open(0, 5);
    TcpListener second;
    try {
        second.open(first.port(), 5);
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_STREQ(failure.what(), "Socket error: Address already in use (98), on API 'bind'");
    }
}

// Out of descriptors, the listener stops asking until it may succeed again,
// then takes the waiting connection.
TEST(TcpListener, AtTheDescriptorLimitItPausesAndAcceptsLater) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer's check of a member call's object needs
    // descriptors of its own (a pipe): at the limit it reports every such call.
    GTEST_SKIP() << "at the descriptor limit the sanitizers cannot check calls";
#endif
    TcpListener listener;
    listener.open(0, 5);
    int accepted = 0;
    QObject::connect(&listener, &TcpListener::accepted, [&](TcpConnection*) { ++accepted; });
    Peer peer;
    // Created before the limit is reached, since no socket could be made afterwards.
    peer.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    rlimit before{};
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit lowered = before;
    // Only the soft limit goes down, so the process may raise it again; a low value also keeps the
    // number of fillers small.
    lowered.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> fillers;
    // Duplicates the peer's socket until the system refuses, which leaves no descriptor for the
    // listener to accept with.
    for (int fd; (fd = ::dup(peer.fd)) >= 0;) {
        fillers.push_back(fd);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting needs no new descriptor, and the system finishes it in the listener's queue. The
    // result is checked only after the limit is restored, as an early return here would leave the
    // fillers open for later tests.
    const int connectResult =
        ::connect(peer.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);

    // Two seconds at the limit with a connection waiting: a listener that kept
    // asking would spend most of them on the processor.
    const auto cpuSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double cpuBefore = cpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(2s, &idle, &QEventLoop::quit);
    idle.exec();
    const double spent = cpuSeconds() - cpuBefore;
    const int acceptedAtLimit = accepted;

    // Descriptors come back before any expectation runs, and the listener can then succeed on a
    // later try.
    for (const int fd : fillers) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &before);
    ASSERT_EQ(connectResult, 0);
    EXPECT_EQ(acceptedAtLimit, 0);
    // Of the two seconds, at most a small part may be processor time, which a listener retrying
    // without pause would exceed.
    EXPECT_LT(spent, 0.3);
    EXPECT_TRUE(runUntil([&] { return accepted == 1; }));
}

} // namespace
} // namespace plenx

// Qt sees only the program name, while the test framework gets the real arguments. The application
// object keeps a reference to qtArgc, so both live until the tests end, and it must exist before a
// test runs the event loop.
int main(int argc, char** argv) {
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
