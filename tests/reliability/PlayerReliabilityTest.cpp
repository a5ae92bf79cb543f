// Real players under load and bad sound files, each against a test peer that
// stands for the console on its own loopback port; and one player run under
// valgrind's memcheck.
#include "tests/reliability/ProgramRun.h"
#include "tests/support/PlayerProcess.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;

// Plays the console's part for one player. Members are destroyed in reverse order, so the player
// process goes before the listener and folder it uses, and the destructor body closes the
// connection before any of them.
struct Peer {
    TempDir folder;
    TestListener listener;
    std::unique_ptr<PlayerProcess> player;
    // -1 means there is nothing to close. Tests that close the connection themselves put -1 back
    // first, so the destructor does not close the descriptor again.
    int conn = -1;
    std::unique_ptr<FrameReader> frames;

    // The settings file carries the listener's port, so it is written before the player starts.
    // The ASSERT only leaves this method, so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void start() {
        folder.write("tonbreq.ini", configText("127.0.0.1", listener.port(), 6));
        player = std::make_unique<PlayerProcess>(folder, "");
        conn = listener.accept(20s);
        ASSERT_GE(conn, 0) << player->output();
        frames = std::make_unique<FrameReader>(conn);
    }
    ~Peer() {
        if (conn >= 0) {
            ::close(conn);
        }
    }
};

TEST(PlayerLoad, EightPlayersEachAnswerAThousandCommandsInOrder) {
    constexpr int kPlayers = 8;
    constexpr int kCycles = 250; // four commands, four replies each
    TempDir sounds;
    const std::string sound = sounds.file("tone.wav");
    writeTestWav(sound, 0.5);

    std::vector<std::unique_ptr<Peer>> peers;
    for (int p = 0; p < kPlayers; ++p) {
        peers.push_back(std::make_unique<Peer>());
        ASSERT_NO_FATAL_FAILURE(peers.back()->start());
    }
    // Every player gets its whole batch before any reply is read, so the eight work at the same
    // time and their replies queue up on the connections.
    for (int p = 0; p < kPlayers; ++p) {
        std::string commands = "<INITP><CREATE " + sound + ">";
        for (int i = 0; i < kCycles; ++i) {
            // With 250 cycles, steps of 1000 keep the numbers distinct across players: player 3 in
            // cycle 7 uses 3007. A reply from another cycle or player would not match.
            const std::string id = std::to_string(p * 1000 + i);
            // PLAY and STOP carry no number; their replies are expected to repeat the one from the
            // last PREPARE.
            commands += "<PREPARE " + id + "><PLAY><STOP><SIZE " + id + ">";
        }
        peers[p]->frames->send(commands);
    }
    int replies = 0;
    for (int p = 0; p < kPlayers; ++p) {
        for (int i = 0; i < kCycles; ++i) {
            const std::string id = std::to_string(p * 1000 + i);
            // INITP and CREATE have no entry here, so the first frame read must already be the
            // first PREPARE_OK. The 500 is the length of the 0.5 s sound in milliseconds.
            for (const std::string& expected :
                 {"PREPARE_OK  " + id, "PLAY " + id, "STOP " + id, "SIZE " + id + " 500"}) {
                ASSERT_EQ(peers[p]->frames->next(20s), expected) << "player " << p;
                ++replies;
            }
        }
        peers[p]->frames->send("<SIZE marker>"); // nothing more came before its reply
        EXPECT_EQ(peers[p]->frames->next(20s), "SIZE marker 500") << "player " << p;
    }
    std::printf("%d players, %d commands each, %d replies in order\n", kPlayers, 4 * kCycles,
                replies);
    for (auto& peer : peers) {
        ::close(std::exchange(peer->conn, -1));
        // Closing the peer's end is what makes the player leave, and 3 is the exit status expected
        // for that.
        EXPECT_EQ(peer->player->wait(10s), 3) << peer->player->output();
    }
}

// One player takes all the bad files in turn, so damage left by one case would show in a later one
// or in the good file at the end.
TEST(PlayerBadSounds, EachBadFileEndsPlayAtOnceAndThePlayerGoesOn) {
    TempDir files;
    const std::string good = files.file("good.wav");
    writeTestWav(good, 0.5);
    std::string wav;
    {
        std::ifstream in(good, std::ios::binary);
        wav.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Skips the four letters of the chunk name, so data is the offset of the chunk's length field.
    const auto data = wav.find("data") + 4;
    // Keeps the 4 length bytes and 3996 bytes of sound after them, far less than the length
    // written next.
    std::string huge = wav.substr(0, data + 4000);
    // The length is little-endian: these bytes read 0x7ffffff0, or 2147483632, which still fits a
    // signed 32-bit number.
    huge.replace(data, 4, "\xf0\xff\xff\x7f"); // sound data declared near 2 GiB long

    files.write("empty.wav", "");
    files.write("header.wav", wav.substr(0, 20));
    files.write("text.wav", "RIFF but not a sound\r\n");
    files.write("huge.wav", huge);
    files.write("locked.wav", wav);
    std::filesystem::create_directory(files.file("folder.wav"));
    // Comes after the write above, which needs the permission that is taken away here.
    std::filesystem::permissions(files.file("locked.wav"), std::filesystem::perms::none);

    struct Case {
        std::string name;
        std::string path;
        const char* size; // nullptr: any size
    };
    // A sound that cannot be loaded is expected to report size -1. The huge file may report any
    // size, and it is also exempt from the time limit below.
    std::vector<Case> cases = {
        {"zero length", files.file("empty.wav"), "-1"},
        {"truncated header", files.file("header.wav"), "-1"},
        {"wrong format", files.file("text.wav"), "-1"},
        {"huge declared length", files.file("huge.wav"), nullptr},
        {"a directory", files.file("folder.wav"), "-1"},
        {"missing", files.file("missing.wav"), "-1"},
        {"below a file", files.file("text.wav") + "/below.wav", "-1"},
    };
    if (::geteuid() != 0) { // root reads it all the same
        cases.push_back({"no read permission", files.file("locked.wav"), "-1"});
    }

    Peer peer;
    ASSERT_NO_FATAL_FAILURE(peer.start());
    peer.frames->send("<INITP>");
    for (const auto& c : cases) {
        // PREPARE and PLAY are answered as usual even for a bad file; the failure shows only in
        // the size and in the early END.
        peer.frames->send("<CREATE " + c.path + "><SIZE 0><PREPARE 0><PLAY>");
        const auto size = peer.frames->next(10s);
        ASSERT_TRUE(size.has_value()) << c.name << peer.player->output();
        if (c.size != nullptr) {
            EXPECT_EQ(*size, std::string("SIZE 0 ") + c.size) << c.name;
        }
        EXPECT_EQ(peer.frames->next(10s), "PREPARE_OK  0") << c.name;
        EXPECT_EQ(peer.frames->next(10s), "PLAY 0") << c.name;
        // Taken once the PLAY reply has been read, so loading and preparing do not count towards
        // the limit.
        const auto played = Clock::now();
        EXPECT_EQ(peer.frames->next(10s), "END 0") << c.name;
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - played);
        std::printf("%-22s END after %lld ms\n", c.name.c_str(),
                    static_cast<long long>(took.count()));
        if (c.size != nullptr) {
            EXPECT_LT(took, 1s) << c.name; // the watcher's first ticks
        }
        peer.frames->send("<DESTROY>");
    }
    // Still in service: a good file plays.
    peer.frames->send("<CREATE " + good + "><SIZE 0><PREPARE 0><PLAY>");
    for (const char* reply : {"SIZE 0 500", "PREPARE_OK  0", "PLAY 0", "END 0"}) {
        EXPECT_EQ(peer.frames->next(10s), reply);
    }
    ::close(std::exchange(peer.conn, -1));
    EXPECT_EQ(peer.player->wait(10s), 3) << peer.player->output();
}

TEST(PlayerMemcheck, OneSoundFromGoToEndUnderValgrind) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "valgrind cannot run a program built with AddressSanitizer";
#endif
    // Declared before the player, so the folder outlives the process that runs in it and writes
    // its log there.
    TempDir folder;
    TestListener listener;
    const std::string sound = folder.file("tone.wav");
    writeTestWav(sound, 0.3);
    folder.write("tonbreq.ini", configText("127.0.0.1", listener.port(), 6));
    const std::string log = folder.file("memcheck.txt");
    // Only definite leaks count as errors, and any error turns the exit status into 99.
    ProgramRun player({"valgrind", "--tool=memcheck", "--leak-check=full",
                       "--errors-for-leak-kinds=definite", "--error-exitcode=99",
                       "--log-file=" + log, PLENX_BIN_DIR "/Client"},
                      folder.path());
    // The waits are long because a program runs many times slower under valgrind.
    const int conn = listener.accept(120s);
    ASSERT_GE(conn, 0) << player.output();
    FrameReader peer(conn);
    const std::vector<std::string> go = {"<INITP>",  "<HIGH>",      "<CREATE " + sound + ">",
                                         "<SIZE 0>", "<PREPARE 0>", "<PLAY>"};
    for (const auto& frame : go) {
        peer.send(frame);
    }
    for (const char* reply : {"SIZE 0 300", "PREPARE_OK  0", "PLAY 0", "END 0"}) {
        EXPECT_EQ(peer.next(60s), reply);
    }
    ::close(conn);
    // The player's own status 3 comes through only if memcheck found no error, since 99 would
    // replace it.
    EXPECT_EQ(player.wait(120s), 3) << folder.read("memcheck.txt");
    const std::string report = folder.read("memcheck.txt");
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
    // Memcheck leaves this section out when every block was freed; the whole report is printed
    // then.
    const auto summary = report.find("LEAK SUMMARY");
    std::printf("%s\n", report.substr(summary == std::string::npos ? 0 : summary).c_str());
}

} // namespace
} // namespace plenx::test
