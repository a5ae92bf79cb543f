// The console window offscreen: the log, the clock of the selected slot, the
// players' separate streams and the socket failures.
#include "ConsoleFixture.h"

#include "server/Gauge.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <netinet/in.h>
#include <sys/socket.h>

namespace plenx::server::test {
namespace {

class ConsoleReplies : public ConsoleTest {
protected:
    std::string log() { return widget<QPlainTextEdit>("Memo1")->toPlainText().toStdString(); }
    bool logShows(const std::string& text) {
        // Compares the whole log, so an extra or reordered line fails too. The wait is needed
        // because frames reach the window through a socket.
        return QTest::qWaitFor([&] { return log() == text; }, 3000);
    }
    std::string clock() { return widget<QLabel>("Label1")->text().toStdString(); }
    std::string millis() { return widget<QLabel>("Label4")->text().toStdString(); }
    int gauge() { return widget<Gauge>("Gauge1")->progress(); }
};

TEST_F(ConsoleReplies, EveryFrameIsLoggedBeforeItIsInterpreted) {
    connectPlayers(1);
    // Starts after the player has connected, so the captured text covers only what follows, up to
    // the GetCapturedStdout call.
    testing::internal::CaptureStdout();
    const std::string reports = reportsOf([&] {
        // Four frames in a single write. The double blank is logged as sent and the empty frame
        // gives a bare "Recebendo: ". PLAY 8 is logged and then fails the range check, and the
        // frames after it are still handled.
        players[0]->send("<PREPARE_OK  0><PLAY 8><DESTROY_OK 0><>");
        ASSERT_TRUE(logShows("Recebendo: PREPARE_OK  0\nRecebendo: PLAY 8\n"
                             "Recebendo: DESTROY_OK 0\nRecebendo: "));
    });
    EXPECT_EQ(reports, "Sound Plenx: Range check error.\n");
    // The log's copy on standard output.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "Recebendo: PREPARE_OK  0\nRecebendo: PLAY 8\nRecebendo: DESTROY_OK 0\nRecebendo: \n");
    // Half a frame makes one empty pass; its rest completes it.
    players[0]->send("<EN");
    // The log already ends with one empty line, from the empty frame, so two in a row are awaited;
    // looking for one would succeed before the half frame had arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log().ends_with("Recebendo: \nRecebendo: "); }));
    players[0]->send("D 0>");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().ends_with("\nRecebendo: END 0"); }));
    EXPECT_TRUE(engine.calls.empty());
}

TEST_F(ConsoleReplies, ThePlayersStreamsNeverMix) {
    connectPlayers(2);
    // The frame is cut in the middle and another player's complete frame is sent before the rest.
    // With one buffer for both, STOP 1 would be glued to "PLA".
    players[0]->send("<PLA");
    ASSERT_TRUE(logShows("Recebendo: "));
    players[1]->send("<STOP 1>");
    ASSERT_TRUE(logShows("Recebendo: \nRecebendo: STOP 1"));
    // Completes PLAY 0 and leaves a SIZE frame open for the next step.
    players[0]->send("Y 0><SIZE 0 ");
    ASSERT_TRUE(logShows("Recebendo: \nRecebendo: STOP 1\nRecebendo: PLAY 0"));
    // A player leaving mid-frame leaves nothing behind for the others.
    players[0]->socket.disconnectFromHost();
    // The console must have dropped the player before the other one sends; otherwise the order of
    // the two events would be left to chance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == 1; }));
    // Had "SIZE 0 " been left behind, these bytes would complete it as a size of 100 for slot 0.
    // The size of 0 checked at the end shows that they did not.
    players[1]->send("100>");
    players[1]->send("<END 0>");
    EXPECT_TRUE(QTest::qWaitFor([&] { return log().ends_with("\nRecebendo: END 0"); }));
    EXPECT_EQ(form->clientTable().at(0).SoundSize, 0);
}

TEST_F(ConsoleReplies, TheClockFollowsTheSelectedSlotsReplies) {
    connectPlayers(1);
    engine.cron = 1500;
    players[0]->send("<SIZE 0 3000><PLAY 0>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->clientTable().at(0).Playing; }));
    // Nothing is supposed to change, so there is no condition to wait for; a fixed pause gives a
    // wrong update time to appear.
    QTest::qWait(20);
    // No slot selected: the display keeps its start texts.
    EXPECT_EQ(clock(), "00:00:00.00");
    EXPECT_EQ(millis(), "Label4");
    EXPECT_EQ(gauge(), 34);
    EXPECT_TRUE(engine.callsOf("GetCron").empty());

    choose("RadioGroup2", 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock() == "00:00:01.50"; }));
    EXPECT_EQ(millis(), "1500");
    // 1500 ms of a sound of 3000 ms is 50 percent.
    EXPECT_EQ(gauge(), 50);
    // 3100 of 3000 ms is more than the whole, and the gauge stops at 100 while the clock shows the
    // real time.
    engine.cron = 3100;
    EXPECT_TRUE(QTest::qWaitFor([&] { return gauge() == 100; }));
    EXPECT_EQ(clock(), "00:00:03.10");

    // Past 21,474,836 ms the gauge stays full and no report is raised.
    const std::string reports = reportsOf([&] {
        // 30,000,000 ms is 30,000 s, or 8 hours and 20 minutes. Multiplied by 100 for a percentage
        // it would exceed 2,147,483,647, the largest signed 32-bit number; 21,474,836 is the last
        // value that fits.
        engine.cron = 30000000;
        QTest::qWait(30);
    });
    EXPECT_EQ(reports, "");
    EXPECT_EQ(gauge(), 100);
    EXPECT_EQ(clock(), "08:20:00.00");

    players[0]->send("<END 0>");
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock() == "00:00:00.00"; }));
    EXPECT_EQ(millis(), "0");
    EXPECT_EQ(gauge(), 0);
    // Only PLAY set the stopwatch. END brings the display back to zero without another SetCron
    // call.
    EXPECT_EQ(engine.callsOf("SetCron"), (std::vector<std::string>{"SetCron 0"}));
}

TEST_F(ConsoleReplies, AConnectionClosedWithAnErrorKeepsItsSlotUntilASendFails) {
    connectPlayers(2);
    const std::string reset = reportsOf([&] {
        // Closing with unread data pending makes the system reset the connection.
        const linger hard{1, 0};
        ::setsockopt(static_cast<int>(players[0]->socket.socketDescriptor()), SOL_SOCKET, SO_LINGER,
                     &hard, sizeof hard);
        // With a linger time of zero, abort sends a reset instead of an orderly close, which the
        // console sees as error 104, connection reset.
        players[0]->socket.abort();
        QTest::qWait(100);
    });
    EXPECT_EQ(reset, "Sound Plenx: Asynchronous socket error 104.\n");
    EXPECT_EQ(form->connections().count(), 2u);

    choose("RadioGroup2", 0);
    // The first send on the reset connection fails with a broken pipe, and only then does the
    // count fall from 2 to 1.
    const std::string sent = reportsOf([&] { click("Button4"); });
    EXPECT_EQ(sent, "Sound Plenx: Socket error: Broken pipe (32), on API 'send'\n");
    EXPECT_EQ(form->connections().count(), 1u);
    click("Button3");
    EXPECT_TRUE(players[1]->receives("<CLOSE>"));
}

} // namespace
} // namespace plenx::server::test
