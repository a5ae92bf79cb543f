// The console program itself, run as a process on a temporary drive C:.
#include "tests/support/QtApp.h"

#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder to act as drive C: and one process that has not been
// started. SetUp must prepare the environment first, because a process takes it over when it
// starts.
class ConsoleProgram : public testing::Test {
protected:
    void SetUp() override {
        // The Qt application object has to exist before the process, the socket and the event
        // waits are used.
        plenx::test::qtApp();
        ASSERT_TRUE(drive.isValid());
        fs::create_directories(folder());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PLENX_DRIVE_C"), drive.path());
        // The trace file lies on the temporary drive, so it starts out absent and is read back
        // once the program has ended.
        env.insert(QStringLiteral("DRELVIX_TRACE"), drive.filePath(QStringLiteral("trace.txt")));
        server.setProcessEnvironment(env);
        server.setWorkingDirectory(drive.path());
    }
    fs::path folder() const { return fs::path(drive.path().toStdString()) / "PlenxDemo"; }
    // A file that cannot be opened gives an empty string, not a failure.
    std::string file(const fs::path& path) {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    void start() { server.start(QStringLiteral(PLENX_BIN_DIR "/Server"), {}); }

    QTemporaryDir drive;
    // Declared after drive and so destroyed before it: a process still running is killed before
    // its folder is removed.
    QProcess server;
};

TEST_F(ConsoleProgram, APortInUseIsReportedAndTheProgramEndsWithoutStarting) {
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    // Lets the bind below succeed even if connections from an earlier run on this port are still
    // winding down.
    const int on = 1;
    ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1032);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening matters: on Linux, sockets that both set SO_REUSEADDR can bind the same port as
    // long as none of them listens.
    ASSERT_EQ(::listen(taken, 1), 0);
    // The booster would leave a mark: it must never run.
    std::ofstream(folder() / "process.bat") << "touch started\n";

    start();
    ASSERT_TRUE(server.waitForFinished(10000));
    ::close(taken);
    EXPECT_EQ(server.exitCode(), 1);
    EXPECT_NE(server.readAllStandardError().toStdString().find(
                  "Sound Plenx: Socket error: Address already in use (98), on API 'bind'\n"
                  "  port 1032 is already in use on this machine: is another console running?\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(folder() / "started"));
}

TEST_F(ConsoleProgram, TheLogGoesToStandardOutputAndATerminationClosesTheWindow) {
    start();
    ASSERT_TRUE(server.waitForStarted());
    QTcpSocket player;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The program may not be listening yet, so a refused attempt is followed by a new one
            // until five seconds have passed.
            player.connectToHost(QStringLiteral("127.0.0.1"), 1032);
            return player.waitForConnected(200);
        },
        5000));
    // Two complete frames, then an escape sequence outside any frame and an unfinished one.
    // Neither of the last two shows up in the expected output.
    player.write("<PLAY 0><SIZE 0 5>\x1b[2J<x");
    player.flush();
    // Read once the five-second booster wait is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.bytesAvailable() >= 38; }, 15000));
    // The two lines are 18 and 20 bytes long, which makes the 38 bytes awaited above.
    EXPECT_EQ(server.readAllStandardOutput().toStdString(),
              "Recebendo: PLAY 0\nRecebendo: SIZE 0 5\n");

    // Sends SIGTERM. A normal exit with code 0 shows that the program caught the signal and closed
    // down, since a process killed by it would count as crashed.
    server.terminate();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    // The report, then where: the list file and what prepares it.
    const std::string errors = server.readAllStandardError().toStdString();
    EXPECT_NE(errors.find("Sound Plenx: File not found.\n  " + (folder() / "process.txt").string() +
                          " could not be read: process.bat next to it writes it; soundplenx-setup "
                          "prepares that folder\n"),
              std::string::npos)
        << errors;
    // No process list: the engine was never opened, and is closed at the end.
    const std::string trace = file(fs::path(drive.path().toStdString()) / "trace.txt");
    // An empty trace would pass this check too; the next one, which needs DestroyPrimary, proves
    // that the trace was written.
    EXPECT_EQ(trace.find("InitPrimary"), std::string::npos) << trace;
    EXPECT_NE(trace.find("DestroyPrimary"), std::string::npos) << trace;
}

} // namespace
