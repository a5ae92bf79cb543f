// The console's creation steps, with their five-second booster wait.
#include "ConsoleFixture.h"

#include <QElapsedTimer>
#include <QListWidget>

#include <fstream>

namespace plenx::server::test {
namespace {

using ConsoleStartup = ConsoleTest;

const std::string kProcessBat = "c:\\PlenxDemo\\process.bat| |c:\\PlenxDemo\\";

std::string browserFolder(QWidget* folders) {
    auto* list = static_cast<QListWidget*>(folders);
    return list->currentItem()->data(Qt::UserRole).toByteArray().toStdString();
}

TEST_F(ConsoleStartup, WithoutTheProcessListTheLaterStepsAreSkipped) {
    QElapsedTimer waited;
    waited.start();
    const std::string reports = reportsOf([&] { form->FormCreate(); });
    EXPECT_GE(waited.elapsed(), 5000);
    // The report, then which file and what writes it.
    EXPECT_EQ(reports, "Sound Plenx: File not found.\n  " +
                           (demoFolder() / "process.txt").string() +
                           " could not be read: process.bat next to it writes it; "
                           "soundplenx-setup prepares that folder\n");
    EXPECT_EQ(shell.calls, (std::vector<std::string>{kProcessBat}));
    EXPECT_TRUE(engine.calls.empty()); // neither InitPrimary nor SetHigh
    EXPECT_EQ(browserFolder(widget("DirectoryListBox1")), work.string());

    // The listener is open all the same, and closing still ends the engine.
    connectPlayers(1);
    form->close();
    EXPECT_EQ(engine.calls, (std::vector<std::string>{"DestroyPrimary"}));
}

TEST_F(ConsoleStartup, TheBoosterRaisesTheSelectedProcessesThenTheEngineStarts) {
    std::ofstream(demoFolder() / "process.txt")
        << "Server\t4242\tServer Sound PLENX\r\n"
        << "Client\t17\tPlenx Cliente\r\n"
        << "Client\t18\tPlenx Cliente 2\r\n"
        << "bash\t19\t\r\n"
        << "Client\t" << std::string(75, '9') << "\tPlenx Cliente\r\n"
        << "Client\t20\tPlenx Cliente\r\n";
    // A player that connects during the wait is accepted once it ends.
    players.push_back(std::make_unique<FakePlayer>(form->serverPort()));
    players[0]->socket.waitForConnected(3000);

    const std::string reports = reportsOf([&] { form->FormCreate(); });
    EXPECT_EQ(reports, "");
    const std::string window = std::to_string(form->winId());
    EXPECT_EQ(engine.calls,
              (std::vector<std::string>{"InitPrimary " + window, "SetHigh " + window}));
    EXPECT_EQ(shell.calls, (std::vector<std::string>{
                               kProcessBat, "c:\\PlenxDemo\\nice.bat|4242 HIGH|c:\\PlenxDemo\\"}));
    EXPECT_EQ(browserFolder(widget("DirectoryListBox1")), drive.path().toStdString());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->connections().count() == 1; }, 3000));

    // "High Client": the players' lines, in file order; a parameter text
    // too long for the shell's field is skipped with a report, never cut.
    shell.calls.clear();
    const std::string highClient = reportsOf([&] { click("Button5"); });
    EXPECT_EQ(highClient, "Sound Plenx: Parameter text too long for nice.bat: " +
                              std::string(75, '9') + " HIGH.\n");
    EXPECT_EQ(shell.calls, (std::vector<std::string>{
                               kProcessBat, "c:\\PlenxDemo\\nice.bat|17 HIGH|c:\\PlenxDemo\\",
                               "c:\\PlenxDemo\\nice.bat|18 HIGH|c:\\PlenxDemo\\",
                               "c:\\PlenxDemo\\nice.bat|20 HIGH|c:\\PlenxDemo\\"}));
}

} // namespace
} // namespace plenx::server::test
