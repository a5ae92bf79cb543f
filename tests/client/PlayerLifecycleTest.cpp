/*
 * Takes a PlayerLifecycle from its configuration file through connecting, received bytes, watcher
 * ticks and socket events to teardown. The configuration is a real file in a temporary directory,
 * while the engine, the window and the connection are recording fakes. Tests feed in bytes or
 * events and compare the fake's ordered log, the frames sent and the exceptions. Table tests build
 * a new player for each row on the same fake, so the log and the engine's settings carry over
 * unless they are put back.
 */
#include "client/PlayerLifecycle.h"

#include "platform/Failure.h"
#include "tests/client/FakePlayerPorts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace plenx {
namespace {

using test::FakePlayerPorts;
using Log = std::vector<std::string>;

class ClientLifecycle : public ::testing::Test {
protected:
    // The process id keeps test processes that run at the same time out of each other's directory.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plenx-lifecycle-" + std::to_string(::getpid()));
    std::string config = (dir / "tonbreq.ini").string();
    FakePlayerPorts fake;
    // Built before SetUp has made the directory, which works because the file is read in
    // FormCreate and not here.
    PlayerLifecycle player{fake.ports(), config};

    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Binary mode keeps CR, LF and 0x1A as they are written. The stream is a temporary, so the
    // file is flushed and closed when the statement ends, before FormCreate reads it.
    void writeConfig(const std::string& bytes) { std::ofstream(config, std::ios::binary) << bytes; }
    // FormCreate, with its failure's message ("" when it ran to its end).
    std::string formCreate() {
        try {
            player.FormCreate();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Stops after FormCreate, so onConnected is not called, and clears the connect entry from the
    // log. The ASSERT leaves only this helper when it fails, not the test that called it.
    void startConnected() {
        writeConfig("127.0.0.1\r\n1032\r\n6\r\n");
        ASSERT_EQ(formCreate(), "");
        fake.log.clear();
    }
    void receive(const std::string& bytes) { player.ClientSocket1Read(bytes); }
};

TEST_F(ClientLifecycle, ConfigurationLines) {
    struct Case {
        const char* file; // nullptr: no file at all
        const char* failure;
        Log log;
        // Stays 0 when a line fails to convert. With an empty host it is already 6, because the
        // size is stored before the connection is tried.
        std::uint16_t bufferSize;
    };
    // The lines are host, port and buffer size. CR LF or a lone CR ends a line, a lone LF does
    // not, and 0x1A ends the text, so the 9 behind it is not read; the literal is split there
    // because the 9 would otherwise join the hexadecimal escape. Numbers may have leading blanks
    // but no trailing ones. $408 is 4 * 256 + 8 = 1032, and 70000 keeps its low 16 bits, 4464. A
    // missing file acts like an empty one.
    const std::vector<Case> cases = {
        {"console.example\r\n1032\r\n6", "", {"connect console.example 1032"}, 6},
        {"10.0.0.2\r\n   1032\r\n70000\r\nignored\r\n", "", {"connect 10.0.0.2 1032"}, 4464},
        {"10.0.0.2\r1032\r-1\x1a"
         "9",
         "",
         {"connect 10.0.0.2 1032"},
         65535},
        {" host with blanks \r\n$408\r\n0\r\n", "", {"connect  host with blanks  1032"}, 0},
        {nullptr, "'' is not a valid integer value", {}, 0},
        {"", "'' is not a valid integer value", {}, 0},
        {"10.0.0.2\n1032\n6\n", "'' is not a valid integer value", {}, 0},
        {"10.0.0.2\r\n1032 \r\n6\r\n", "'1032 ' is not a valid integer value", {}, 0},
        {"10.0.0.2\r\n1032\r\nsix\r\n", "'six' is not a valid integer value", {}, 0},
        {"10.0.0.2\r\n1032\r\n", "'' is not a valid integer value", {}, 0},
        // The half-opened connection is closed: the disconnect handler runs once.
        {"\r\n1032\r\n6\r\n",
         "No address specified",
         {"watcher off", "IsBufInitialized 1", "close ended"},
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        std::filesystem::remove(config);
        if (c.file) {
            writeConfig(c.file);
        }
        fake.log.clear();
        fake.engine.loaded = 0;
        PlayerLifecycle fresh{fake.ports(), config};
        std::string failure;
        try {
            fresh.FormCreate();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_EQ(fake.log, c.log);
        EXPECT_EQ(fresh.state().BufferSizeSetting, c.bufferSize);
        EXPECT_EQ(fresh.state().PlayId, 0);
    }
}

TEST_F(ClientLifecycle, WatcherSendsEndOnceWhenPlayedOut) {
    startConnected();
    receive("<INITP><CREATE a.wav><PREPARE 2><PLAY>");
    // 500 stands for a sound still playing and -1 for one that has ended, so it is the second tick
    // that sends END and switches the watcher off.
    fake.engine.position = 500;
    player.Timer1Timer();
    EXPECT_TRUE(fake.watcher);
    fake.engine.position = -1;
    player.Timer1Timer();
    EXPECT_FALSE(fake.watcher);
    EXPECT_EQ(fake.sent, (Log{"<PREPARE_OK  2>", "<PLAY 2>", "<END 2>"}));
    EXPECT_EQ(fake.engine.callsOf("PosCurrentPlay").size(), 2u);
}

// The position -1 would mean played out, but with the output closed the ticks neither ask the
// engine nor send END.
TEST_F(ClientLifecycle, WatcherAsksNothingUnlessOutputAndBufferAreReady) {
    startConnected();
    receive("<CREATE a.wav><PREPARE 2><PLAY>"); // no INITP: the output is not open
    fake.engine.position = -1;
    for (int tick = 0; tick < 3; ++tick) {
        player.Timer1Timer();
    }
    EXPECT_TRUE(fake.engine.callsOf("PosCurrentPlay").empty());
    EXPECT_EQ(fake.sent, (Log{"<PREPARE_OK  2>", "<PLAY 2>"}));
}

TEST_F(ClientLifecycle, TeardownFreesOnlyWhatIsLoadedAndPrepared) {
    struct Case {
        const char* frames;
        std::int32_t loaded;
        Log log;
    };
    // The buffer is stopped and freed only when the engine says it is loaded and the state says
    // Prepared. STOP falls back to Created, so the last row frees nothing, although the engine
    // reports a loaded buffer. Closing the output depends on INITP alone.
    const std::vector<Case> cases = {
        {"", 0, {"watcher off", "IsBufInitialized 1", "close ended"}},
        {"<INITP><CREATE a.wav><PREPARE 1><PLAY>",
         1,
         {"watcher off", "IsBufInitialized 1", "StopBuf 1", "DestroyBuf 1", "DestroyPrimary",
          "close ended"}},
        // Created but never prepared: not freed; the output is still closed.
        {"<INITP><CREATE a.wav>",
         1,
         {"watcher off", "IsBufInitialized 1", "DestroyPrimary", "close ended"}},
        {"<CREATE a.wav><PREPARE 1>", 0, {"watcher off", "IsBufInitialized 1", "close ended"}},
        {"<INITP><CREATE a.wav><PREPARE 1><STOP>",
         1,
         {"watcher off", "IsBufInitialized 1", "DestroyPrimary", "close ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        PlayerLifecycle fresh{fake.ports(), config};
        fresh.ClientSocket1Read(c.frames);
        // Has to come after the frames: PREPARE keeps asking until the engine reports the buffer
        // loaded, and with 0 set earlier it would not come to an end. For the same reason the last
        // line of the loop puts 1 back.
        fake.engine.loaded = c.loaded;
        fake.log.clear();
        fresh.ClientSocket1Disconnect();
        EXPECT_EQ(fake.log, c.log);
        fake.engine.loaded = 1;
    }
}

TEST_F(ClientLifecycle, ErrorShowsTheBoxAfterTheWatcherIsOff) {
    startConnected();
    receive("<INITP>");
    fake.log.clear();
    player.ClientSocket1Error();
    EXPECT_EQ(fake.log, (Log{"watcher off",
                             "box DRELVIX SERVER SOUND PLENX: Nao foi possivel estabelecer uma "
                             "conexao...",
                             "IsBufInitialized 1", "DestroyPrimary", "close ended"}));
}

// The connection's events, in order: which of them end the connection, with
// which handlers, and what the platform reports after them.
// Each start-up failure carries one context line: which file and line, and
// what is wrong with it.
TEST_F(ClientLifecycle, ConfigurationFailuresSayWhere) {
    const std::string path = std::filesystem::absolute(config).string();
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, "there is no " + path +
                      "; soundplenx-setup --console HOST[:PORT] writes one in that folder"},
        {"10.0.0.2\n1032\n6\n",
         path + ": its lines end with LF alone, so it reads as one line; each line must end "
                "with CR LF"},
        {"10.0.0.2\r\n1032 \r\n6\r\n",
         path + " line 2 (the console's port) ends with a blank after the number"},
        {"10.0.0.2\r\nport\r\n6\r\n", path + " line 2 (the console's port) is not a number"},
        {"10.0.0.2\r\n1032\r\n", path + " has no line 3 (the play-buffer size)"},
        {"10.0.0.2\r\n1032\r\n\r\n", path + " line 3 (the play-buffer size) is empty"},
        {"\r\n1032\r\n6\r\n", path + " line 1 (the console's host) is empty"},
    };
    for (const auto& [file, context] : cases) {
        SCOPED_TRACE(file ? file : "(no file)");
        std::filesystem::remove(config);
        if (file) {
            writeConfig(file);
        }
        PlayerLifecycle fresh{fake.ports(), config};
        try {
            fresh.FormCreate();
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.context(), context);
        }
    }
    EXPECT_TRUE(fake.notes.empty());
}

// Where it connects is said once at start; a failed connect says why, the
// resolver's own text for a name that was not found.
TEST_F(ClientLifecycle, ConnectFailuresSayWhereAndWhy) {
    // 111 is Linux's number for a refused connection, and fromErrno supplies its text. The
    // negative number belongs to the resolver and not to errno, so that fault is built with its
    // text given.
    const std::vector<std::pair<SocketFault, std::string>> cases = {
        {SocketFault::fromErrno(111, "connect"),
         "could not connect to the console at console-host port 1032: Connection refused"},
        {SocketFault{-2, "Name or service not known", "connect"},
         "the console's host 'console-host' was not found: Name or service not known"},
    };
    for (const auto& [fault, context] : cases) {
        SCOPED_TRACE(context);
        writeConfig("console-host\r\n1032\r\n6\r\n");
        fake.notes.clear();
        PlayerLifecycle fresh{fake.ports(), config};
        fresh.FormCreate();
        EXPECT_EQ(fake.notes, std::vector<std::string>{
                                  "Client: connecting to the console at console-host port 1032"});
        try {
            fresh.onSocketError(fault);
            ADD_FAILURE() << "no failure";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.what(), "Asynchronous socket error " + std::to_string(fault.code));
            EXPECT_EQ(failure.context(), context);
        }
    }
}

TEST_F(ClientLifecycle, ConnectionEventsRunTheHandlersOnceAndReportTheSystemsNumber) {
    const std::string box =
        "box DRELVIX SERVER SOUND PLENX: Nao foi possivel estabelecer uma conexao...";
    const Log teardown = {"watcher off", "IsBufInitialized 1", "DestroyPrimary", "close ended"};
    const Log errorTeardown = {"watcher off", box, "IsBufInitialized 1", "DestroyPrimary",
                               "close ended"};
    // What an error on an open connection runs: the error handler with its teardown, then the
    // abort, then the disconnect handler with its own teardown. The engine is therefore asked, and
    // the output closed, twice.
    const auto both = [&] {
        Log log = errorTeardown;
        log.push_back("abort");
        log.insert(log.end(), teardown.begin(), teardown.end());
        return log;
    };
    struct Case {
        const char* name;
        Log events; // "connected", "closed", "error CODE API", or frames received
        Log log;
        Log failures;
    };
    // Before connected, an error gives the asynchronous message and one teardown; after it, the
    // message holds the system's text, number and call, and both handlers run. Once the connection
    // has ended, later events add no log entry and no exception.
    const std::vector<Case> cases = {
        {"connect refused",
         {"error 111 connect"},
         {"watcher off", box, "IsBufInitialized 1", "close ended"},
         {"Asynchronous socket error 111"}},
        {"connect timed out",
         {"error 110 connect"},
         {"watcher off", box, "IsBufInitialized 1", "close ended"},
         {"Asynchronous socket error 110"}},
        {"the console closes", {"connected", "<INITP>", "closed"}, teardown, {}},
        {"reset: a failed receive",
         {"connected", "<INITP>", "error 104 recv"},
         both(),
         {"Socket error: Connection reset by peer (104), on API 'recv'"}},
        {"a failed send",
         {"connected", "<INITP>", "error 32 send"},
         both(),
         {"Socket error: Broken pipe (32), on API 'send'"}},
        {"the close that follows a reset changes nothing",
         {"connected", "<INITP>", "error 104 recv", "closed"},
         both(),
         {"Socket error: Connection reset by peer (104), on API 'recv'"}},
        {"an error after the close changes nothing",
         {"connected", "<INITP>", "closed", "error 104 recv", "closed"},
         teardown,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig("127.0.0.1\r\n1032\r\n6\r\n");
        PlayerLifecycle fresh{fake.ports(), config};
        fresh.FormCreate();
        fake.log.clear();
        Log failures;
        for (const auto& event : c.events) {
            if (event == "connected") {
                fresh.onConnected();
            } else if (event == "closed") {
                fresh.onDisconnected();
            } else if (event.front() == '<') {
                fresh.ClientSocket1Read(event);
                fake.log.clear();
            } else {
                // The number starts at 6, the length of 'error' and its blank. In 'error 104 recv'
                // the next blank is at 9, which gives 104 as the code and recv as the call.
                const auto blank = event.find(' ', 6);
                const int code = std::stoi(event.substr(6, blank - 6));
                try {
                    fresh.onSocketError(SocketFault::fromErrno(code, event.substr(blank + 1)));
                } catch (const Failure& failure) {
                    failures.emplace_back(failure.what());
                }
            }
        }
        EXPECT_EQ(fake.log, c.log);
        EXPECT_EQ(failures, c.failures);
        fake.log.clear();
    }
}

// The flag must also fall when FormCreate throws, which the second file, with its empty host,
// checks.
TEST_F(ClientLifecycle, ConstructingLastsUntilFormCreateHasEnded) {
    struct Case {
        const char* file;
        const char* failure;
    };
    for (const Case& c : {Case{"127.0.0.1\r\n1032\r\n6\r\n", ""},
                          Case{"\r\n1032\r\n6\r\n", "No address specified"}}) {
        writeConfig(c.file);
        PlayerLifecycle fresh{fake.ports(), config};
        EXPECT_TRUE(fresh.constructing());
        std::string failure;
        try {
            fresh.FormCreate();
        } catch (const Failure& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
        EXPECT_FALSE(fresh.constructing());
    }
}

TEST_F(ClientLifecycle, TeardownClosesOutputAndWindowAfterAFailure) {
    startConnected();
    receive("<INITP><CREATE a.wav><PREPARE 1>");
    fake.log.clear();
    // Replaces the hook that the fake installed for itself, so it has to fill the log as well. The
    // throw comes before the answer that would allow freeing the buffer, so StopBuf and DestroyBuf
    // are absent, while the output and the window are still closed and the exception then reaches
    // the caller.
    fake.engine.onCall = [this](const std::string& line) {
        fake.log.push_back(line);
        if (line == "IsBufInitialized 1") {
            throw std::runtime_error("engine failed");
        }
    };
    EXPECT_THROW(player.ClientSocket1Disconnect(), std::runtime_error);
    EXPECT_EQ(fake.log,
              (Log{"watcher off", "IsBufInitialized 1", "DestroyPrimary", "close ended"}));
}

TEST_F(ClientLifecycle, AFailingFrameDoesNotHoldBackTheFramesBehindIt) {
    startConnected();
    receive("<INITP><CREATE a.wav><PREPARE 1><VOLUME loud><PLAY>");
    EXPECT_EQ(fake.reports, (Log{"'loud' is not a valid integer value"}));
    EXPECT_EQ(fake.sent, (Log{"<PREPARE_OK  1>", "<PLAY 1>"}));
}

TEST_F(ClientLifecycle, AnUnfinishedFrameOverOneMebibyteEndsTheConnection) {
    startConnected();
    receive("<SIZE ");
    EXPECT_NO_THROW(receive(std::string((1 << 20) - 6, 'x'))); // exactly 1 MiB held
    EXPECT_TRUE(fake.log.empty());
    EXPECT_THROW(receive("x"), Failure);
    EXPECT_EQ(fake.log, (Log{"abort", "watcher off", "IsBufInitialized 1", "close ended"}));
    player.onDisconnected(); // the close that follows changes nothing
    EXPECT_EQ(fake.log.size(), 4u);
}

// The six frames of "Go", however the stream is cut into reads and whenever the
// reads arrive, give the same calls and replies: frames that come during the
// event pump of CREATE are handled after CREATE, in order.
TEST_F(ClientLifecycle, GoFramesGiveTheSameResultWhateverTheReads) {
    const std::string go = "<INITP><HIGH><CREATE /snd/one two.wav><SIZE 3><PREPARE 3><PLAY>";
    const Log expected = {"InitPrimary 4242",
                          "SetHigh 4242",
                          "pump",
                          "CreateBuf 4242 1 [/snd/one two.wav] 6",
                          "SizeFileBuffer 1",
                          "send <SIZE 3 1000>",
                          "PrepareBuf 1",
                          "IsBufInitialized 1",
                          "send <PREPARE_OK  3>",
                          "VolumeBuf 1 0",
                          "PlayBuf 1 0",
                          "watcher on",
                          "send <PLAY 3>"};
    // Cuts the text behind each '>'. It relies on go ending with one: otherwise find would give
    // npos, npos + 1 is 0, and the loop would start again from the beginning without end.
    auto frames = [&] {
        std::vector<std::string> out;
        for (std::size_t at = 0; at < go.size();) {
            const auto end = go.find('>', at) + 1;
            out.push_back(go.substr(at, end - at));
            at = end;
        }
        return out;
    };
    auto bytes = [&] {
        std::vector<std::string> out;
        for (const char c : go) {
            out.emplace_back(1, c);
        }
        return out;
    };
    struct Chunking {
        const char* name;
        std::vector<std::string> reads;
        std::size_t beforePump; // reads that arrive before the pump; the rest come during it
    };
    const std::vector<Chunking> chunkings = {
        {"one read", {go}, 1},
        {"a read per frame, all before", frames(), 6},
        {"a read per frame, the rest during the pump", frames(), 3},
        {"a read per byte, all before", bytes(), go.size()},
        {"a read per byte, the rest during the pump", bytes(), 30},
    };
    for (const auto& c : chunkings) {
        SCOPED_TRACE(c.name);
        PlayerLifecycle fresh{fake.ports(), config};
        writeConfig("127.0.0.1\r\n1032\r\n6\r\n");
        fresh.FormCreate();
        fake.log.clear();
        // Shared by the loop below and the hook, and raised before each read is handled, so a hook
        // that runs inside a read goes on with the next one and none is delivered twice.
        std::size_t next = 0;
        // CREATE pumps events while it is being handled, and the hook then feeds in the remaining
        // reads. With 30 single bytes the text stops inside the CREATE frame, which closes at byte
        // 7 + 6 + 25 = 38, so the direct call below delivers that byte and the pump enters the
        // hook again from within.
        fake.onPump = [&] {
            while (next < c.reads.size()) {
                fresh.ClientSocket1Read(c.reads[next++]);
            }
        };
        while (next < c.beforePump) {
            fresh.ClientSocket1Read(c.reads[next++]);
        }
        fake.onPump(); // whatever is left arrives last
        EXPECT_EQ(fake.log, expected);
        EXPECT_TRUE(fake.reports.empty());
        // The hook holds references to fresh, next and c, which end with this round, so it must
        // not stay in the fake.
        fake.onPump = nullptr;
    }
}

} // namespace
} // namespace plenx
