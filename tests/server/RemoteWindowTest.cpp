// The console window driven over Open Sound Control: requests act as the
// operator's clicks do, on fake players.
#include "ConsoleFixture.h"

#include "server/OscConsole.h"
#include "server/RadioGroup.h"

#include <QListWidget>
#include <QPlainTextEdit>

#include <arpa/inet.h>
#include <fstream>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::server::test {
namespace {

class RemoteWindow : public ConsoleTest {
protected:
    // Port 0 lets the system pick a free port, so a test does not depend on a fixed one being
    // available.
    void openOn(std::uint16_t port) {
        OscSettings settings;
        settings.endpoint = OscEndpoint{"127.0.0.1", port};
        form->openRemoteControl(settings);
    }
    // Takes over the message and frees it after sending, so each call needs a newly built one.
    void send(const char* path, lo_message message) {
        // The port is read back from the open control because the test may have asked for port 0.
        // remoteControl() must not be null here, which the caller asserts first.
        const std::string port = std::to_string(form->remoteControl()->port());
        const lo_address to = lo_address_new("127.0.0.1", port.c_str());
        lo_send_message(to, path, message);
        lo_address_free(to);
        lo_message_free(message);
    }
    std::string log() { return widget<QPlainTextEdit>("Memo1")->toPlainText().toStdString(); }
};

TEST_F(RemoteWindow, SelectAndGoActAsTheOperatorsClicksDo) {
    // The file has to exist before the folder is activated below, since the first entry of the
    // file list is selected right after.
    std::ofstream("tone.wav") << "x";
    auto* folders = widget<QListWidget>("DirectoryListBox1");
    emit folders->itemActivated(folders->currentItem());
    widget<QListWidget>("FileListBox1")->item(0)->setSelected(true);
    connectPlayers(2);
    // Gives RadioGroup1 a selection, so that the -1 checked later shows that the remote select
    // cleared it.
    choose("RadioGroup1", 4);
    openOn(0);
    ASSERT_NE(form->remoteControl(), nullptr);

    lo_message select = lo_message_new();
    // OSC slots count from 1, so the argument 2 stands for index 1, the one expected in
    // RadioGroup2 and in players.
    lo_message_add_int32(select, 2);
    send("/plenx/select", select);
    // The message arrives through a socket and is handled only while events are processed, which
    // qWaitFor does between its checks.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return widget<RadioGroup>("RadioGroup2")->itemIndex() == 1; }, 5000));
    EXPECT_EQ(widget<RadioGroup>("RadioGroup1")->itemIndex(), -1);

    send("/plenx/go", lo_message_new());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return players[1]->received.find("<PLAY>") != std::string::npos; }, 5000));
    const std::string path = std::filesystem::current_path().string() + "/tone.wav";
    EXPECT_TRUE(
        players[1]->receives("<INITP><HIGH><CREATE " + path + "><SIZE 1><PREPARE 1><PLAY>"));
    // Player 0 received nothing: the go went to the selected slot alone.
    EXPECT_TRUE(players[0]->receives(""));
    // The replies are logged as for a click.
    players[1]->send("<PLAY 1>");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return log().find("Recebendo: PLAY 1") != std::string::npos; }, 5000));
    EXPECT_TRUE(form->clientTable().at(1).Playing);
}

TEST_F(RemoteWindow, APortInUseIsSaidOnceAndTheConsoleRunsOn) {
    // Binding with port 0 takes whatever UDP port is free, and getsockname then tells which. The
    // socket stays open until openOn has returned, so the port is certain to be in use during the
    // attempt.
    const int taken = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
    const std::uint16_t port = ntohs(address.sin_port);

    const std::string said = reportsOf([&] { openOn(port); });
    ::close(taken);
    // The whole report is compared, so a second copy of the message would fail the test as well.
    EXPECT_EQ(said, "Open Sound Control on 127.0.0.1:" + std::to_string(port) +
                        " (UDP and TCP) cannot be opened: Socket error: Address already in use "
                        "(98), on API 'bind'\n");
    EXPECT_EQ(form->remoteControl(), nullptr);
    // With no remote control open, a click must still reach a player in the usual way.
    connectPlayers(1);
    choose("RadioGroup2", 0);
    click("Button4");
    EXPECT_TRUE(players[0]->receives("<HIDE>"));
}

} // namespace
} // namespace plenx::server::test
