// Faults around the console, with the real programs over loopback.
#include "tests/reliability/ConsoleFixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plenx::test {
namespace {

std::vector<std::string> lastLines(const std::string& trace, std::size_t n) {
    const auto lines = traceLines(trace);
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
}

using ConsoleFaults = ConsoleFixture;

TEST_F(ConsoleFaults, TheConsoleKilledWhileThreePlayersPlayEndsEachPlayerWithinASecond) {
    const std::string sound = drive.file("long.wav");
    writeTestWav(sound, 20.0);
    ASSERT_NO_FATAL_FAILURE(startConsole());
    ASSERT_NO_FATAL_FAILURE(startPlayers(3));
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_NO_FATAL_FAILURE(go(slot, sound, 20000));
    }

    console->signal(SIGKILL);
    const auto killed = Clock::now();
    for (auto& p : players) {
        ASSERT_TRUE(p->process->wait(1s).has_value()) << p->process->output();
        EXPECT_EQ(lastLines(p->trace, 4),
                  (std::vector<std::string>{"IsBufInitialized\t1\t=\t1", "StopBuf\t1",
                                            "DestroyBuf\t1", "DestroyPrimary"}));
        EXPECT_EQ(p->process->output().find("Sound Plenx:"), std::string::npos)
            << p->process->output();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    std::printf("three players ended %lld ms after the console was killed\n",
                static_cast<long long>(took.count()));
    EXPECT_EQ(console->wait(1s), 128 + SIGKILL);
}

TEST_F(ConsoleFaults, APlayerKilledInTheMiddleOfAFrameLeavesTheOthersPlaying) {
    const std::string sound = drive.file("short.wav");
    writeTestWav(sound, 0.5);
    ASSERT_NO_FATAL_FAILURE(startConsole());
    ASSERT_NO_FATAL_FAILURE(startPlayers(2));

    // A third player that dies with half a frame sent.
    const pid_t half = ::fork();
    if (half == 0) {
        const int fd = connectToConsole(false);
        const char partial[] = "<SIZE 2 12";
        (void)!::write(fd, partial, sizeof partial - 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_TRUE(connections(3));
    ASSERT_NO_FATAL_FAILURE(go(0, sound, 500));
    ::kill(half, SIGKILL);
    ::waitpid(half, nullptr, 0);
    ASSERT_TRUE(connections(2)) << console->output();
    ASSERT_NO_FATAL_FAILURE(go(1, sound, 500));
    EXPECT_TRUE(console->waitFor("Recebendo: END 0\n", 10s)) << console->output();
    EXPECT_TRUE(console->waitFor("Recebendo: END 1\n", 10s)) << console->output();
    ASSERT_NO_FATAL_FAILURE(
        go(0, sound, 500)); // the buffer stays prepared: SIZE and PLAY again, PREPARE dropped
    EXPECT_TRUE(console->waitFor("Recebendo: END 0\n", 10s, 2)) << console->output();
    for (const auto& [reply, times] :
         std::vector<std::pair<std::string, std::size_t>>{{"SIZE 0 500", 2},
                                                          {"PREPARE_OK  0", 1},
                                                          {"PLAY 0", 2},
                                                          {"END 0", 2},
                                                          {"SIZE 1 500", 1},
                                                          {"PREPARE_OK  1", 1},
                                                          {"PLAY 1", 1},
                                                          {"END 1", 1}}) {
        EXPECT_EQ(console->count("Recebendo: " + reply + "\n"), times) << reply;
    }
    EXPECT_EQ(console->wait(0ms), std::nullopt);
}

TEST_F(ConsoleFaults, APortAlreadyInUseIsReportedAndTheConsoleEnds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1; // past connections may still wait on the port
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(1032);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    ProgramRun server(ProgramRun::server(), drive.path());
    const auto status = server.wait(15s);
    ::close(fd);
    ASSERT_TRUE(status.has_value()) << server.output();
    EXPECT_NE(*status, 0);
    EXPECT_NE(server.output().find("Sound Plenx: Socket error: Address already in use (98)"),
              std::string::npos)
        << server.output();
}

} // namespace
} // namespace plenx::test
