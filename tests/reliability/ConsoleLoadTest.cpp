// The console under junk and a frame that never ends, while it serves two real
// players.
#include "tests/reliability/ConsoleFixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::test {
namespace {

constexpr int kJunkConnections = 50;
constexpr std::size_t kJunkBytes = 16 * 1024; // per connection
constexpr std::size_t kEndless = 10 * 1024 * 1024;

// Sends as much of bytes as the peer takes; false once the peer has closed.
bool sendSome(int fd, const std::string& bytes, std::size_t& sent) {
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        sent += static_cast<std::size_t>(n);
    }
    char byte = 0;
    const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

using ConsoleLoad = ConsoleFixture;

TEST_F(ConsoleLoad, JunkAndAnEndlessFrameLeaveTwoPlayersServedAndTheMemoryBounded) {
    const std::string sound = drive.file("short.wav");
    writeTestWav(sound, 0.5);
    ASSERT_NO_FATAL_FAILURE(startConsole());
    ASSERT_NO_FATAL_FAILURE(startPlayers(2));
    const long before = console->peakKiB();

    std::mt19937 random(1032);
    std::vector<int> junk;
    std::vector<std::string> junkBytes;
    std::vector<std::size_t> junkSent(kJunkConnections, 0);
    for (int i = 0; i < kJunkConnections; ++i) {
        junk.push_back(connectToConsole(true));
        ASSERT_GE(junk.back(), 0);
        std::string bytes(kJunkBytes, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        junkBytes.push_back(std::move(bytes));
    }
    const int endless = connectToConsole(true);
    ASSERT_GE(endless, 0);
    const std::string endlessBytes = "<" + std::string(kEndless, 'x');
    std::size_t endlessSent = 0;
    bool endlessOpen = true;

    // The first player's "Go" goes out while the junk pours in, the second's
    // once the endless frame has been cut off.
    const auto end = Clock::now() + 60s;
    bool junkLeft = true;
    for (int round = 0; Clock::now() < end && (endlessOpen || junkLeft); ++round) {
        if (round == 10) {
            ASSERT_NO_FATAL_FAILURE(go(0, sound, 500));
        }
        junkLeft = false;
        for (int i = 0; i < kJunkConnections; ++i) {
            sendSome(junk[i], junkBytes[i], junkSent[i]);
            junkLeft |= junkSent[i] < kJunkBytes;
        }
        if (endlessOpen) {
            endlessOpen = sendSome(endless, endlessBytes, endlessSent);
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_NO_FATAL_FAILURE(go(1, sound, 500));
    EXPECT_TRUE(console->waitFor("Recebendo: END 0\n", 10s)) << console->output().substr(0, 4000);
    EXPECT_TRUE(console->waitFor("Recebendo: END 1\n", 10s));

    EXPECT_FALSE(endlessOpen) << "still open after " << endlessSent << " bytes";
    std::printf("endless frame closed after %zu bytes sent\n", endlessSent);
    EXPECT_TRUE(console->waitFor("Sound Plenx: Frame longer than 1 MiB", 5s));
    for (const std::string reply : {"SIZE 0 500", "PREPARE_OK  0", "PLAY 0", "END 0", "SIZE 1 500",
                                    "PREPARE_OK  1", "PLAY 1", "END 1"}) {
        EXPECT_EQ(console->count("Recebendo: " + reply + "\n"), 1u) << reply;
    }

    std::size_t junkTotal = 0;
    for (std::size_t s : junkSent) {
        junkTotal += s;
    }
    // The log holds frames and empty passes only: never the unfinished frame,
    // and never more than every junk byte written escaped (4 bytes at most)
    // plus one line per read event.
    const std::string log = console->output();
    EXPECT_EQ(log.find(std::string(64, 'x')), std::string::npos);
    EXPECT_LT(log.size(), 4 * junkTotal + 64 * 1024);
    const long after = console->peakKiB();
    std::printf("%d junk connections sent %zu bytes; console log %zu bytes; peak memory %ld KiB "
                "before, %ld KiB after\n",
                kJunkConnections, junkTotal, log.size(), before, after);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(after - before, 32 * 1024) << "KiB";
#endif
    for (int fd : junk) {
        ::close(fd);
    }
    ::close(endless);
    const std::string out = console->output();
    EXPECT_EQ(console->wait(0ms), std::nullopt)
        << out.substr(out.size() - std::min<std::size_t>(out.size(), 3000));
}

} // namespace
} // namespace plenx::test
