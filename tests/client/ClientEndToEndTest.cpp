// The real player program over loopback, with the real engine (null output).
#include "tests/support/PlayerProcess.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;

// True once the process catches `sig` (its handler shows in /proc); false after 10 s.
bool catchesSignal(pid_t pid, int sig) {
    for (const auto end = Clock::now() + 10s; Clock::now() < end;
         std::this_thread::sleep_for(5ms)) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0 &&
                (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1) != 0) {
                return true;
            }
        }
    }
    return false;
}

class ClientEndToEnd : public ::testing::Test {
protected:
    TempDir folder;
    TestListener listener;
    std::string trace = folder.file("trace.txt");

    std::optional<PlayerProcess> player;
    int conn = -1;
    std::optional<FrameReader> peer;

    void TearDown() override { closeConnection(); }

    void configure() { folder.write("tonbreq.ini", configText("127.0.0.1", listener.port(), 6)); }
    void startConnected() {
        configure();
        player.emplace(folder, trace);
        conn = listener.accept(10s);
        ASSERT_GE(conn, 0) << player->output();
        peer.emplace(conn);
    }
    void closeConnection() {
        if (conn >= 0) {
            ::close(conn);
            conn = -1;
        }
    }

    // Waits until the trace's lines satisfy `reached`; false after 10 s.
    bool traceReaches(const std::function<bool(const std::vector<std::string>&)>& reached) const {
        for (const auto end = Clock::now() + 10s; Clock::now() < end;
             std::this_thread::sleep_for(5ms)) {
            if (reached(traceLines(trace))) {
                return true;
            }
        }
        return false;
    }

    std::vector<std::string> traceOf(const std::string& operation) const {
        std::vector<std::string> out;
        for (const auto& line : traceLines(trace)) {
            if (line.rfind(operation + "\t", 0) == 0 || line == operation) {
                out.push_back(line);
            }
        }
        return out;
    }
};

TEST_F(ClientEndToEnd, GoPlaysASoundToItsEndAndTheConsoleClosingEndsThePlayer) {
    const std::string sound = folder.file("one second.wav");
    writeTestWav(sound, 1.0);
    startConnected();

    const std::vector<std::string> go = {"<INITP>",  "<HIGH>",      "<CREATE " + sound + ">",
                                         "<SIZE 0>", "<PREPARE 0>", "<PLAY>"};
    for (const auto& frame : go) {
        peer->send(frame); // each in its own send, no pause
    }
    EXPECT_EQ(peer->next(10s), "SIZE 0 1000");
    EXPECT_EQ(peer->next(10s), "PREPARE_OK  0");
    EXPECT_EQ(peer->next(10s), "PLAY 0");
    const auto played = Clock::now();
    EXPECT_EQ(peer->next(10s), "END 0");
    const auto took = Clock::now() - played;
    EXPECT_GT(took, 900ms);
    EXPECT_LT(took, 3s);
    peer->send("<SIZE 0>"); // a marker: the watcher is off, no second END comes first
    EXPECT_EQ(peer->next(10s), "SIZE 0 1000");

    closeConnection();
    EXPECT_EQ(player->wait(10s), 3);
    const auto lines = traceLines(trace);
    const auto created = std::find(lines.begin(), lines.end(),
                                   "CreateBuf\t" + traceOf("InitPrimary").at(0).substr(12) +
                                       "\t1\t" + sound + "\t6");
    EXPECT_NE(created, lines.end());
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"IsBufInitialized\t1\t=\t1", "StopBuf\t1", "DestroyBuf\t1",
                                        "DestroyPrimary"}));
    EXPECT_EQ(player->output().find("Sound Plenx:"), std::string::npos) << player->output();
}

TEST_F(ClientEndToEnd, WithoutConfigurationThePlayerStaysIdleUntilStopped) {
    player.emplace(folder, trace);
    EXPECT_TRUE(player->waitFor("Sound Plenx: '' is not a valid integer value.\n", 10s))
        << player->output();
    ASSERT_TRUE(catchesSignal(player->pid(), SIGTERM)); // start-up has ended
    EXPECT_EQ(player->wait(0ms), std::nullopt);
    EXPECT_EQ(listener.accept(0ms), -1);
    player->signal(SIGTERM);
    EXPECT_EQ(player->wait(5s), 0);
    EXPECT_TRUE(traceLines(trace).empty());
}

TEST_F(ClientEndToEnd, ARefusedConnectionShowsTheBoxTearsDownAndEnds) {
    int closedPort = 0;
    {
        TestListener gone;
        closedPort = gone.port();
    }
    folder.write("tonbreq.ini", configText("127.0.0.1", closedPort, 6));
    player.emplace(folder, trace);
    EXPECT_EQ(player->wait(10s), 3);
    const std::string errors = player->output();
    const auto box = errors.find(
        "Error: DRELVIX SERVER SOUND PLENX: Nao foi possivel estabelecer uma conexao...\n");
    const auto report = errors.find("Sound Plenx: Asynchronous socket error 111.\n");
    EXPECT_NE(box, std::string::npos) << errors;
    EXPECT_NE(report, std::string::npos) << errors;
    EXPECT_LT(box, report);
    // Where it connected, said at start, and the context line after the report.
    const std::string where = "the console at 127.0.0.1 port " + std::to_string(closedPort);
    EXPECT_NE(errors.find("Client: connecting to " + where + "\n"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Asynchronous socket error 111.\n  could not connect to " + where +
                          ": Connection refused\n"),
              std::string::npos)
        << errors;
    EXPECT_EQ(traceLines(trace), (std::vector<std::string>{"IsBufInitialized\t1\t=\t0"}));
}

// A reset is a failed receive: the box, the teardown, the connection closed
// and the teardown again (the output is closed twice), then the report with
// the system's number; the program ends as after any end of its connection.
TEST_F(ClientEndToEnd, AResetConnectionShowsTheBoxTearsDownTwiceAndReportsTheReceive) {
    startConnected();
    peer->send("<INITP>");
    for (const auto end = Clock::now() + 10s; traceOf("InitPrimary").empty();) {
        ASSERT_LT(Clock::now(), end);
        std::this_thread::sleep_for(10ms);
    }
    const linger reset{1, 0};
    ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    closeConnection();
    EXPECT_EQ(player->wait(10s), 3);
    const std::string errors = player->output();
    const auto box = errors.find(
        "Error: DRELVIX SERVER SOUND PLENX: Nao foi possivel estabelecer uma conexao...\n");
    const auto report =
        errors.find("Sound Plenx: Socket error: Connection reset by peer (104), on API 'recv'\n");
    EXPECT_NE(box, std::string::npos) << errors;
    EXPECT_NE(report, std::string::npos) << errors;
    EXPECT_LT(box, report);
    EXPECT_EQ(traceOf("DestroyPrimary").size(), 2u);
}

// The program reads no command line: a Qt option naming a platform that has no
// screen here would end it at once.
TEST_F(ClientEndToEnd, QtsCommandLineOptionsAreNotHonoured) {
    configure();
    player.emplace(folder, trace, PlayerProcess::Environment{},
                   std::vector<std::string>{"-platform", "xcb"});
    conn = listener.accept(10s);
    ASSERT_GE(conn, 0) << player->output();
    peer.emplace(conn);
    peer->send("<INITP><CLOSE>");
    EXPECT_EQ(player->wait(10s), 0) << player->output();
    EXPECT_EQ(traceOf("InitPrimary").size(), 1u);
}

TEST_F(ClientEndToEnd, CloseCommandEndsWithoutTeardown) {
    startConnected();
    peer->send("<INITP><CLOSE>");
    EXPECT_EQ(player->wait(10s), 0);
    EXPECT_EQ(traceLines(trace).size(), 1u);
    EXPECT_TRUE(traceOf("DestroyPrimary").empty());
    closeConnection();
}

TEST_F(ClientEndToEnd, ASignalEndsThePlayerLikeTheUserWithoutTeardown) {
    startConnected();
    peer->send("<INITP>");
    ASSERT_TRUE(traceReaches([](const auto& lines) { return !lines.empty(); }));
    player->signal(SIGTERM);
    EXPECT_EQ(player->wait(10s), 0);
    EXPECT_EQ(traceLines(trace).size(), 1u);
    closeConnection();
}

// The watcher stays on through DESTROY; the new buffer is not at its end
// before it has played, so no END comes until PLAY.
TEST_F(ClientEndToEnd, ANewBufferSendsNoEndBeforeItPlays) {
    const std::string sound = folder.file("short.wav");
    writeTestWav(sound, 0.3);
    startConnected();
    peer->send("<INITP><CREATE " + sound + "><PREPARE 4><PLAY>");
    EXPECT_EQ(peer->next(10s), "PREPARE_OK  4");
    EXPECT_EQ(peer->next(10s), "PLAY 4");
    peer->send("<DESTROY><CREATE " + sound + "><PREPARE 5>");
    auto reply = peer->next(10s);
    // The watcher may tick while no buffer exists (the event pump of CREATE):
    // that END ends it, and the case below is not reached.
    const bool watcherOn = reply != "END 4";
    if (!watcherOn) {
        reply = peer->next(10s);
    }
    EXPECT_EQ(reply, "PREPARE_OK  5");
    if (watcherOn) {
        // The load wait of PREPARE 5 ended the trace; wait for the watcher's next ask.
        EXPECT_TRUE(traceReaches([](const auto& lines) {
            return !lines.empty() && lines.back().rfind("PosCurrentPlay\t", 0) == 0;
        }));
    }
    peer->send("<SIZE 5>"); // a marker: any END would come before its reply
    EXPECT_EQ(peer->next(10s), "SIZE 5 300");
    peer->send("<PLAY>");
    EXPECT_EQ(peer->next(10s), "PLAY 5");
    EXPECT_EQ(peer->next(10s), "END 5");
}

// The engine answers at once for a file it cannot load, so the load wait ends.
TEST_F(ClientEndToEnd, AFileThatCannotBeLoadedDoesNotHangThePlayer) {
    startConnected();
    peer->send("<SPEED 2 " + folder.file("missing.wav") + ">");
    EXPECT_EQ(peer->next(10s), "SIZE 2 -1");
    EXPECT_EQ(peer->next(10s), "PREPARE_OK 2");
    EXPECT_EQ(peer->next(10s), "PLAY 2");
    EXPECT_EQ(peer->next(10s), "END 2");
    closeConnection();
    EXPECT_EQ(player->wait(10s), 3);
}

// Neither the engine nor the as-run log waits on a FIFO for a writer.
TEST_F(ClientEndToEnd, CreateOfAFifoLeavesThePlayerAnswering) {
    const std::string fifo = folder.file("stream.wav");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    startConnected();
    peer->send("<INITP><CREATE " + fifo + "><SIZE 0>");
    EXPECT_EQ(peer->next(2s), "SIZE 0 -1");
    closeConnection();
    EXPECT_EQ(player->wait(10s), 3);
}

TEST_F(ClientEndToEnd, AHostThatDoesNotResolveFailsAsAConnectError) {
    folder.write("tonbreq.ini", configText("no-such-host.invalid", listener.port(), 6));
    player.emplace(folder, trace);
    EXPECT_EQ(player->wait(40s), 3);
    const std::string errors = player->output();
    EXPECT_NE(errors.find("Error: DRELVIX SERVER SOUND PLENX"), std::string::npos) << errors;
    EXPECT_NE(errors.find("Sound Plenx: Asynchronous socket error "), std::string::npos) << errors;
}

} // namespace
} // namespace plenx::test
