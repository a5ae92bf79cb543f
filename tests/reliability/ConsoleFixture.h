// A console (the driver with the real console code) on a temporary drive C:,
// real players started one by one so that slot n is the n-th, and a sound to play.
#pragma once

#include "tests/reliability/ProgramRun.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace plenx::test {

using namespace std::chrono_literals;

struct Player {
    TempDir folder;
    std::string trace = folder.file("trace.txt");
    std::unique_ptr<PlayerProcess> process;
};

class ConsoleFixture : public ::testing::Test {
protected:
    TempDir drive;
    std::unique_ptr<ProgramRun> console;
    std::vector<std::unique_ptr<Player>> players;
    int port = 0; // the console's, known once it is ready

    // A bare connection to the console's port, -1 when refused.
    int connectToConsole(bool nonBlocking) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        if (nonBlocking) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
        }
        return fd;
    }

    // The console is ready once its start-up (with the booster's wait) is over.
    void startConsole() {
        console = std::make_unique<ProgramRun>(ProgramRun::driver(drive.path()), drive.path());
        const auto end = Clock::now() + 30s;
        while (!console->waitFor("ready\n", 100ms)) {
            // It ends at once when it cannot have the port.
            ASSERT_FALSE(console->wait(0ms).has_value()) << console->output();
            ASSERT_LT(Clock::now(), end) << console->output();
        }
        const std::string output = console->output();
        port = std::stoi(output.substr(output.find("port ") + 5));
    }

    bool connections(std::size_t n) {
        for (int i = 0; i < 200; ++i) {
            const std::size_t before = console->count("connections " + std::to_string(n) + "\n");
            if (!console->command("count", 5s)) {
                return false;
            }
            if (console->count("connections " + std::to_string(n) + "\n") > before) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void startPlayers(std::size_t n) {
        while (players.size() < n) {
            auto p = std::make_unique<Player>();
            p->folder.write("tonbreq.ini", configText("127.0.0.1", port, 6));
            p->process = std::make_unique<PlayerProcess>(p->folder, p->trace);
            players.push_back(std::move(p));
            ASSERT_TRUE(connections(players.size())) << console->output();
        }
    }

    // The operator's "Go" for one slot, and the three replies in the log.
    void go(int slot, const std::string& sound, int sizeMs) {
        const std::string n = std::to_string(slot);
        ASSERT_TRUE(console->command("slot " + n, 5s));
        ASSERT_TRUE(console->command("file " + sound, 5s));
        ASSERT_TRUE(console->command("go", 5s));
        for (const std::string& reply :
             {"SIZE " + n + " " + std::to_string(sizeMs), "PREPARE_OK  " + n, "PLAY " + n}) {
            EXPECT_TRUE(console->waitFor("Recebendo: " + reply + "\n", 20s)) << console->output();
        }
    }
};

} // namespace plenx::test
