// The console program driven over Open Sound Control with liblo's own tools:
// oscsend sends, oscdump subscribes, a real player plays into a WAV file.
#include "tests/support/ChildProcess.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A UDP port free at this moment on loopback.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Zeroed, so the port is 0 and bind lets the kernel pick a free one; getsockname then reads
    // back which it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The kernel fills in the port in network byte order.
    return ntohs(address.sin_port);
}

// True when a socket on the console's port 1032 is in the state (kernel's
// code: "0A" listening, "01" established).
bool consolePort(const char* state) {
    // A socket opened for IPv6 is listed in the second table, even when it also serves IPv4 peers.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        for (std::string line; std::getline(in, line);) {
            // The tables give ports in hexadecimal: 1032 is 0408. The port may match in the local
            // or the remote column, so either end of a loopback connection counts. The blanks
            // around the state keep its two digits from matching inside a longer field.
            if (line.find(":0408 ") != std::string::npos &&
                line.find(std::string(" ") + state + " ") != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    // The condition is tried before the clock, so one that already holds succeeds whatever the
    // timeout.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The largest sample between two times of a recording.
float peak(const WavData& wav, double from, double to) {
    float most = 0;
    // Times are turned into frame numbers, and the end is cut to the length of the recording. A
    // span that lies wholly past the end therefore gives 0, the same as silence. Only channel 0 is
    // looked at.
    const auto last = std::min(static_cast<std::size_t>(to * wav.rate), wav.frames());
    for (auto frame = static_cast<std::size_t>(from * wav.rate); frame < last; ++frame) {
        most = std::max(most, std::fabs(wav.at(frame, 0)));
    }
    return most;
}

class OscEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(fs::path(drive.path()) / "PlenxDemo");
        for (const char* script : {"process.bat", "nice.bat"}) {
            fs::copy_file(fs::path(PLENX_SOURCE_DIR) / "demo" / script,
                          fs::path(drive.path()) / "PlenxDemo" / script);
        }
        writeTestWav(drive.file("tone.wav"), 5.0);
        playerFolder.write("tonbreq.ini", configText("127.0.0.1", 1032, 6));
        // Lies in a folder of its own, apart from the drive, for the request that must be refused.
        // It is never played, so it needs no sound data.
        outside.write("other.wav", "RIFF");
    }
    void send(const std::vector<std::string>& message) {
        // The message is the OSC path, then the type letters and the values, passed on as separate
        // arguments.
        std::vector<std::string> command = {"/usr/bin/oscsend", "127.0.0.1",
                                            std::to_string(oscPort)};
        command.insert(command.end(), message.begin(), message.end());
        ChildProcess oscsend(command, {});
        // Exit status 0 shows only that oscsend ran well: UDP does not confirm delivery, so tests
        // wait for an effect. A failed ASSERT here leaves this helper and not the calling test.
        ASSERT_EQ(oscsend.wait(5s), 0);
    }

    TempDir drive, playerFolder, outside;
    int oscPort = freePort();
    int dumpPort = freePort();
};

TEST_F(OscEndToEnd, GoVolumeAndStopActAndASubscriberHearsTheSlot) {
    ChildOptions console;
    console.workDir = drive.path();
    console.outputFile = drive.file("console.txt");
    console.stopGrace = 5s;
    console.setEnv = {{"PLENX_DRIVE_C", drive.path()},
                      {"PLENX_OSC", "127.0.0.1:" + std::to_string(oscPort)},
                      {"QT_QPA_PLATFORM", "offscreen"},
                      {"DRELVIX_OUTPUT", "null"}};
    // Cleared so that settings in the environment of whoever runs the tests cannot reach the
    // console.
    console.unsetEnv = {"DISPLAY", "WAYLAND_DISPLAY", "PLENX_OSC_ALLOW", "PLENX_OSC_GUARD_MS"};
    ChildProcess server({PLENX_BIN_DIR "/Server"}, console);
    ChildOptions dumpOptions;
    dumpOptions.outputFile = drive.file("dump.txt");
    ChildProcess dump({"/usr/bin/oscdump", "-L", std::to_string(dumpPort)}, dumpOptions);

    // A player connects once: the console listens first.
    ASSERT_TRUE(waitUntil([] { return consolePort("0A"); }, 10s));
    // The player writes its output to this file, which is measured once the player has ended.
    const std::string heard = playerFolder.file("heard.wav");
    PlayerProcess player(playerFolder, "", {{"DRELVIX_OUTPUT", "wav:" + heard}});
    ASSERT_TRUE(waitUntil([] { return consolePort("01"); }, 10s));
    // The console takes requests once its start-up (five seconds) is over.
    send({"/plenx/subscribe", "i", std::to_string(dumpPort)});
    // Also shows that the console has begun to answer requests; the 20 seconds leave room for its
    // start-up.
    ASSERT_TRUE(dump.waitFor("/plenx/slot/8/title", 20s)) << dump.output();

    send({"/plenx/slot/1/go", "s", "tone.wav"});
    ASSERT_TRUE(dump.waitFor("/plenx/slot/1/state s \"playing\"", 10s)) << dump.output();
    ASSERT_TRUE(dump.waitFor("/plenx/slot/1/remaining f", 2s)) << dump.output();
    // Leaves about a second at full level in the recording before the volume drops. The spans
    // measured at the end depend on this pause and the next one.
    std::this_thread::sleep_for(1s);
    send({"/plenx/slot/1/volume", "f", "-20"});
    std::this_thread::sleep_for(1200ms);
    send({"/plenx/slot/1/stop"});
    ASSERT_TRUE(dump.waitFor("/plenx/slot/1/state s \"ended\"", 5s)) << dump.output();
    const std::string got = dump.output();
    // Looked up anywhere in the text, so their order is not checked. SIZE gives the length in
    // milliseconds: 5000 for the tone of 5.0 seconds.
    for (const char* expected :
         {"/plenx/slot/1/title s \"tone.wav\"", "/plenx/slot/1/reply s \"SIZE 0 5000\"",
          "/plenx/slot/1/reply s \"PREPARE_OK  0\"", "/plenx/slot/1/state s \"ready\"",
          "/plenx/slot/1/reply s \"PLAY 0\"", "/plenx/slot/1/elapsed f",
          "/plenx/slot/1/reply s \"STOP 0\""}) {
        EXPECT_NE(got.find(expected), std::string::npos) << expected << "\n" << got;
    }

    // A file outside drive C: is refused, and nothing reaches the player.
    send({"/plenx/slot/1/go", "s", outside.file("other.wav")});
    ASSERT_TRUE(server.waitFor("lies outside drive C:", 5s)) << server.output();
    // The one PLAY is that of the first "go"; a second would mean that the refused file had been
    // played.
    EXPECT_EQ(server.count("Recebendo: PLAY 0"), 1u) << server.output();

    server.signal(SIGTERM);
    ASSERT_TRUE(server.wait(10s));
    // The player is not signalled: it ends by itself once the console has gone. Waiting for it
    // comes before reading the recording, which it writes until then.
    ASSERT_TRUE(player.wait(10s));
    // Heard: the tone at full level, then 20 dB lower, then nothing after the stop.
    const WavData wav = readTestWav(heard);
    // Times are counted from the first audible sample, as silence may come before the sound. If
    // nothing is audible the result is 0, and the check of the full level then fails.
    const double start = [&] {
        for (std::size_t frame = 0; frame < wav.frames(); ++frame) {
            if (std::fabs(wav.at(frame, 0)) > 0.01f) {
                return static_cast<double>(frame) / wav.rate;
            }
        }
        return 0.0;
    }();
    const float full = peak(wav, start, start + 0.8);
    EXPECT_GT(full, 0.1f);
    // A drop of 20 dB is a factor of 10^(-20/20) = 0.1. The volume changes about 1.0 second into
    // the sound and the stop comes at about 2.2, so 1.6 to 2.0 lies between them with room for
    // delays.
    EXPECT_NEAR(peak(wav, start + 1.6, start + 2.0) / full, 0.1, 0.03);
    // The span ends before the tone's own 5 seconds would, so the silence comes from the stop and
    // not from the end of the file.
    EXPECT_LT(peak(wav, start + 3.2, start + 4.5), 0.001f);
}

} // namespace
} // namespace plenx::test
