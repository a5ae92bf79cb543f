// The main window with its real connection and timer, driven by a loopback
// peer, with the recording engine in place of the real one.
#include "client/TForm1.h"

#include "platform/TcpConnection.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/RecordingEngine.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;
using Frames = std::vector<std::string>;

// Runs a real TForm1 in the test's own process against a loopback listener, while RecordingEngine
// notes the engine calls it makes. A test usually calls connect, sends command frames through
// peer, and lets the window work by running its events in runUntil or replies. The window and the
// test share one thread, so nothing sent is handled until one of those two runs. The checks then
// compare the replies, the recorded calls, and the window's closeRequested and exitStatus.
class ClientWindow : public ::testing::Test {
protected:
    TempDir folder;
    TestListener listener;
    RecordingEngine engine;
    std::unique_ptr<TForm1> form;
    int conn = -1;
    std::unique_ptr<FrameReader> peer;

    void TearDown() override {
        // The window goes first, so that closing the peer's end cannot set off its handlers. Tests
        // that close conn themselves set it to -1, which keeps it from being closed twice.
        form.reset();
        if (conn >= 0) {
            ::close(conn);
        }
    }

    void start(const std::string& config) {
        folder.write("tonbreq.ini", config);
        form = std::make_unique<TForm1>(engine, folder.file("tonbreq.ini"));
    }
    void connect() {
        start(configText("127.0.0.1", listener.port(), 6));
        // The window begins to connect while it is constructed, so the connection can be accepted
        // before any event has run.
        conn = listener.accept(5s);
        ASSERT_GE(conn, 0);
        peer = std::make_unique<FrameReader>(conn);
        // The window learns that it is connected only through its events, so they run until the
        // socket reports open.
        runUntil([&] { return socket()->isOpen(); });
    }
    TcpConnection* socket() const { return form->findChild<TcpConnection*>("ClientSocket1"); }
    // Runs the event loop until the condition holds; false after the timeout.
    template <typename Condition> bool runUntil(Condition done, Clock::duration timeout = 5s) {
        const auto deadline = Clock::now() + timeout;
        // The condition is tested before the deadline, so one that came true in the last round
        // still counts, and one already true runs no events.
        while (!done()) {
            if (Clock::now() > deadline) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // The frames the player sends, collected while its event loop runs.
    Frames replies(std::size_t count) {
        Frames out;
        runUntil([&] {
            // Asks with no wait, because blocking here would stop the window that has to send the
            // frames. Frames beyond count that have already come are kept too, so a surplus reply
            // shows up in the comparison.
            while (auto frame = peer->next(0ms)) {
                out.push_back(*frame);
            }
            return out.size() >= count;
        });
        // After a timeout this holds whatever did come, so the comparison shows which replies are
        // absent.
        return out;
    }
};

// Qt does not signal arrival again while a read handler runs; what comes during
// the event pump of CREATE must still be handled at once, not at the next arrival.
TEST_F(ClientWindow, BytesThatArriveDuringTheEventPumpAreHandledAtOnce) {
    connect();
    // HIGH comes before CREATE in the same send, so this hook runs inside the read handler. The 20
    // ms give the three frames time to reach the socket before CREATE pumps events.
    engine.onCall = [this](const std::string& call) {
        if (call.rfind("SetHigh", 0) == 0) {
            peer->send("<SIZE 3>");
            peer->send("<PREPARE 3>");
            peer->send("<PLAY>");
            std::this_thread::sleep_for(20ms);
        }
    };
    peer->send("<INITP><HIGH><CREATE x.wav>");
    // Nothing more is sent after the hook's frames. If they waited for the next arrival, this
    // would time out with too few replies.
    EXPECT_EQ(replies(3), (Frames{"SIZE 3 1000", "PREPARE_OK  3", "PLAY 3"}));
    const auto& calls = engine.calls;
    const auto at = [&](const std::string& call) {
        // A call that was not made gets the index calls.size(), so an absent CreateBuf fails the
        // comparison below.
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    EXPECT_LT(at("CreateBuf " + std::to_string(form->winId()) + " 1 [x.wav] 6"),
              at("SizeFileBuffer 1"));
    EXPECT_EQ(calls.back(), "PlayBuf 1 0");
}

TEST_F(ClientWindow, WindowAndConnectionAsCreated) {
    connect();
    EXPECT_EQ(form->windowTitle(), "Plenx Server  Drelvix");
    EXPECT_EQ(form->size(), QSize(326, 39));
    EXPECT_TRUE(form->isMinimized());
    EXPECT_TRUE(form->isVisible());
    int lowDelay = 0;
    socklen_t length = sizeof lowDelay;
    ::getsockopt(socket()->descriptor(), IPPROTO_TCP, TCP_NODELAY, &lowDelay, &length);
    EXPECT_EQ(lowDelay, 1);
    peer->send("<INITP>");
    runUntil([&] { return !engine.calls.empty(); });
    EXPECT_EQ(engine.calls, (Frames{"InitPrimary " + std::to_string(form->winId())}));

    // The window starts minimized, so it is restored first; otherwise the check after HIDE would
    // hold without the command doing anything.
    form->setWindowState(Qt::WindowNoState);
    peer->send("<HIDE>");
    EXPECT_TRUE(runUntil([&] { return form->isMinimized(); }));
}

TEST_F(ClientWindow, TheConsoleClosingRunsTheTeardownAndEndsWithStatus3) {
    connect();
    peer->send("<INITP><CREATE a.wav><PREPARE 1><PLAY>");
    EXPECT_EQ(replies(2), (Frames{"PREPARE_OK  1", "PLAY 1"}));
    // Drops the calls of the set-up, so that the list below holds the teardown alone.
    engine.calls.clear();
    ::close(conn);
    conn = -1;
    EXPECT_TRUE(runUntil([&] { return form->closeRequested(); }));
    EXPECT_EQ(form->exitStatus(), TForm1::kExitConnectionEnded);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(engine.calls,
              (Frames{"IsBufInitialized 1", "StopBuf 1", "DestroyBuf 1", "DestroyPrimary"}));
}

// A reset is a failed receive, not the console's close: the box, the teardown
// twice (the output closed again), then the socket error with the system's number.
TEST_F(ClientWindow, AResetConnectionShowsTheBoxTearsDownTwiceAndReportsTheReceive) {
    connect();
    peer->send("<INITP><CREATE a.wav><PREPARE 1><PLAY>");
    EXPECT_EQ(replies(2), (Frames{"PREPARE_OK  1", "PLAY 1"}));
    engine.calls.clear();
    const linger reset{1, 0}; // closing sends a reset
    ::setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // Capture starts before the close, so that the box and the report are both caught.
    testing::internal::CaptureStderr();
    ::close(conn);
    conn = -1;
    // The report comes in the same event as the handlers.
    const bool closed = runUntil([&] { return form->closeRequested(); });
    // Ends the capture before anything is checked, which is why the outcome of the wait was kept
    // in closed.
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(closed);
    EXPECT_EQ(form->exitStatus(), TForm1::kExitConnectionEnded);
    const auto box =
        errors.find("Error: DRELVIX SERVER SOUND PLENX: Nao foi possivel estabelecer uma "
                    "conexao...\n");
    const auto report =
        errors.find("Sound Plenx: Socket error: Connection reset by peer (104), on API 'recv'\n");
    EXPECT_NE(box, std::string::npos) << errors;
    EXPECT_NE(report, std::string::npos) << errors;
    EXPECT_LT(box, report);
    // Searching from one past the report's start skips that report and finds only a second one.
    EXPECT_EQ(errors.find("Sound Plenx:", report + 1), std::string::npos) << errors; // one report
    // The recording engine still answers that buffer 1 is initialized in the second round, so all
    // four calls repeat.
    EXPECT_EQ(engine.calls,
              (Frames{"IsBufInitialized 1", "StopBuf 1", "DestroyBuf 1", "DestroyPrimary",
                      "IsBufInitialized 1", "StopBuf 1", "DestroyBuf 1", "DestroyPrimary"}));
}

TEST_F(ClientWindow, AFrameWithoutEndPastOneMebibyteEndsTheConnection) {
    connect();
    // INITP is complete and is carried out; SIZE never gets its closing bracket. Its 6 characters
    // and the 1048576 that follow take the unfinished frame past the limit.
    peer->send("<INITP><SIZE ");
    // From another thread: the player reads only while this one runs its events.
    std::thread sender([this] { peer->send(std::string(1 << 20, 'x')); });
    EXPECT_TRUE(runUntil([&] { return form->closeRequested(); }));
    // Joined before peer is used again below, so that only one thread uses it at a time.
    sender.join();
    EXPECT_EQ(form->exitStatus(), TForm1::kExitConnectionEnded);
    // No buffer was created, so the teardown asks once and goes straight to DestroyPrimary,
    // without StopBuf or DestroyBuf.
    EXPECT_EQ(engine.calls, (Frames{"InitPrimary " + std::to_string(form->winId()),
                                    "IsBufInitialized 1", "DestroyPrimary"}));
    EXPECT_EQ(peer->next(1s), std::nullopt); // closed, nothing sent
}

TEST_F(ClientWindow, CloseCommandEndsWithStatus0AndNoTeardown) {
    connect();
    peer->send("<INITP><CLOSE>");
    EXPECT_TRUE(runUntil([&] { return form->closeRequested(); }));
    EXPECT_EQ(form->exitStatus(), TForm1::kExitClosed);
    ::close(conn);
    conn = -1;
    // The condition never holds, so events run for the full 100 ms, giving a late reaction to the
    // closed connection time to show up as extra engine calls.
    runUntil([] { return false; }, 100ms);
    EXPECT_EQ(engine.calls, (Frames{"InitPrimary " + std::to_string(form->winId())}));
}

TEST_F(ClientWindow, AnEmptyHostLeavesThePlayerIdleAndShown) {
    start(configText("", 1032, 6));
    // No events have run yet, so this call was made during construction. With neither a buffer nor
    // INITP there is nothing else to tear down.
    EXPECT_EQ(engine.calls, (Frames{"IsBufInitialized 1"}));
    EXPECT_FALSE(form->closeRequested());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->isMinimized());
}

TEST_F(ClientWindow, DestroyingTheWindowRunsNoHandler) {
    connect();
    peer->send("<INITP>");
    runUntil([&] { return !engine.calls.empty(); });
    // The connection is still open here. The engine belongs to the fixture and outlives the
    // window, so its calls can still be read; a teardown would have added to the one from INITP.
    form.reset();
    EXPECT_EQ(engine.calls.size(), 1u);
}

} // namespace
} // namespace plenx::test

int main(int argc, char** argv) {
    // Lets the tests run without a screen, but keeps a platform the caller has chosen. It must
    // come before QApplication, which picks its platform when constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    // One QApplication serves all the tests, so a window closing in one of them must not ask it to
    // quit.
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
