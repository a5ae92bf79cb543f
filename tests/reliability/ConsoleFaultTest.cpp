// Faults around the console, with the real programs over loopback.
#include "tests/reliability/ConsoleFixture.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace plenx::test {
namespace {

// The min keeps the start of the range inside the vector when the trace has fewer than n lines;
// the caller's comparison then fails with the short list.
std::vector<std::string> lastLines(const std::string& trace, std::size_t n) {
    const auto lines = traceLines(trace);
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
}

using ConsoleFaults = ConsoleFixture;

// The sound lasts 20 s, so all three players are still playing when the console dies.
TEST_F(ConsoleFaults, TheConsoleKilledWhileThreePlayersPlayEndsEachPlayerWithinASecond) {
    const std::string sound = drive.file("long.wav");
    writeTestWav(sound, 20.0);
    ASSERT_NO_FATAL_FAILURE(startConsole());
    ASSERT_NO_FATAL_FAILURE(startPlayers(3));
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_NO_FATAL_FAILURE(go(slot, sound, 20000));
    }

    // SIGKILL lets the console run no shutdown code, so no STOP or DESTROY can reach the players;
    // all they get is the end of their connection.
    console->signal(SIGKILL);
    const auto killed = Clock::now();
    for (auto& p : players) {
        ASSERT_TRUE(p->process->wait(1s).has_value()) << p->process->output();
        // The order matters: the playing buffer is stopped, then destroyed, and the primary goes
        // last.
        EXPECT_EQ(lastLines(p->trace, 4),
                  (std::vector<std::string>{"IsBufInitialized\t1\t=\t1", "StopBuf\t1",
                                            "DestroyBuf\t1", "DestroyPrimary"}));
        EXPECT_EQ(p->process->output().find("Sound Plenx:"), std::string::npos)
            << p->process->output();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed);
    std::printf("three players ended %lld ms after the console was killed\n",
                static_cast<long long>(took.count()));
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137.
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
        // The child opens the socket itself, so the test process holds no copy of it and killing
        // the child really closes the connection.
        const int fd = connectToConsole(false);
        // The closing ">" is left out on purpose, and the write drops the terminating NUL, so the
        // console is left holding an unfinished frame.
        const char partial[] = "<SIZE 2 12";
        (void)!::write(fd, partial, sizeof partial - 1);
        ::pause();
        ::_exit(0);
    }
    // Two players plus the bare connection; without this wait the kill could come before the
    // console had accepted it.
    ASSERT_TRUE(connections(3));
    ASSERT_NO_FATAL_FAILURE(go(0, sound, 500));
    ::kill(half, SIGKILL);
    ::waitpid(half, nullptr, 0);
    // The console must have noticed the loss before slot 1 is used, so that the second "Go" runs
    // after the removal.
    ASSERT_TRUE(connections(2)) << console->output();
    ASSERT_NO_FATAL_FAILURE(go(1, sound, 500));
    EXPECT_TRUE(console->waitFor("Recebendo: END 0\n", 10s)) << console->output();
    EXPECT_TRUE(console->waitFor("Recebendo: END 1\n", 10s)) << console->output();
    ASSERT_NO_FATAL_FAILURE(
        go(0, sound, 500)); // the buffer stays prepared: SIZE and PLAY again, PREPARE dropped
    // The log only grows and already holds one "END 0", so the wait asks for the second.
    EXPECT_TRUE(console->waitFor("Recebendo: END 0\n", 10s, 2)) << console->output();
    // Slot 0 was started twice and slot 1 once, so slot 0 has two of each reply except PREPARE_OK.
    // Exact counts also catch a reply that was logged twice.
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
    // No status after a zero wait means the console is still running.
    EXPECT_EQ(console->wait(0ms), std::nullopt);
}

} // namespace
} // namespace plenx::test
