// The console with real players: the engine library, the built player program
// and the demo folder's batch files, on a temporary drive C:.
#include "ConsoleFixture.h"

#include "engine/Engine.h"
#include "server/Gauge.h"
#include "tests/support/TestWav.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>

#include <fstream>

namespace plenx::server::test {
namespace {

namespace fs = std::filesystem;

class ConsoleEndToEnd : public ConsoleTest {
protected:
    Engine& consoleEngine() override { return drelvix; }
    Shell& consoleShell() override { return platformShell; }

    // "process.bat", "nice.bat", the player's "tonbreq.ini" and "Client.exe".
    void prepareDemoFolder() {
        for (const char* script : {"process.bat", "nice.bat"}) {
            fs::copy_file(fs::path(PLENX_SOURCE_DIR) / "demo" / script, demoFolder() / script);
        }
        std::ofstream(demoFolder() / "tonbreq.ini", std::ios::binary)
            << "127.0.0.1\r\n"
            << form->serverPort() << "\r\n6\r\n";
        fs::create_symlink(fs::path(PLENX_BIN_DIR) / "Client", demoFolder() / "Client.exe");
    }
    std::string log() { return widget<QPlainTextEdit>("Memo1")->toPlainText().toStdString(); }
    bool logHas(const std::string& line, int ms) {
        return QTest::qWaitFor([&] { return log().find(line) != std::string::npos; }, ms);
    }
    std::string clock() { return widget<QLabel>("Label1")->text().toStdString(); }

    DrelvixEngine drelvix;
    PlatformShell platformShell;
};

TEST_F(ConsoleEndToEnd, GoPlaysASoundOnARealPlayerAndTheClockFollowsIt) {
    prepareDemoFolder();
    ::plenx::test::writeTestWav(drive.path().toStdString() + "/two seconds.wav", 2.0);
    EXPECT_EQ(reportsOf([&] { form->FormCreate(); }), "");

    QProcess player;
    player.setWorkingDirectory(QString::fromStdString(demoFolder().string()));
    player.setProcessChannelMode(QProcess::ForwardedChannels);
    player.start(QString::fromStdString((demoFolder() / "Client.exe").string()), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == 1; }, 10000));

    // The browser shows drive C: after start-up; pick the sound there.
    auto* files = widget<QListWidget>("FileListBox1");
    ASSERT_EQ(files->count(), 1);
    files->item(0)->setSelected(true);
    choose("RadioGroup2", 0);
    click("Button6");

    ASSERT_TRUE(logHas("Recebendo: PLAY 0", 10000)) << log();
    EXPECT_NE(log().find("Recebendo: SIZE 0 2000\nRecebendo: PREPARE_OK  0\nRecebendo: PLAY 0"),
              std::string::npos)
        << log();
    // The clock runs while the sound plays, then returns to zero after END.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock() >= "00:00:01.00"; }, 5000)) << clock();
    EXPECT_GE(widget<Gauge>("Gauge1")->progress(), 50);
    ASSERT_TRUE(logHas("Recebendo: END 0", 5000)) << log();
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock() == "00:00:00.00"; }, 1000));
    EXPECT_EQ(widget<QLabel>("Label4")->text(), "0");
    EXPECT_EQ(widget<Gauge>("Gauge1")->progress(), 0);

    // Closing the console ends the player.
    form.reset();
    EXPECT_TRUE(player.waitForFinished(10000));
}

TEST_F(ConsoleEndToEnd, NewStartsAPlayerThatTakesTheNextSlot) {
    prepareDemoFolder();
    connectPlayers(1);
    click("Button1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == 2; }, 10000));
    choose("RadioGroup2", 1);
    click("Button3"); // "Close" ends the new player, which leaves the list
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == 1; }, 10000));
    EXPECT_TRUE(players[0]->receives(""));
}

} // namespace
} // namespace plenx::server::test
