/*
 * Feeds single frames, without their angle brackets, to a CommandInterpreter built on recording
 * fakes. The interpreter and the tests share one PlayerState: setUp writes it directly, run passes
 * a frame on, and the tests then compare the state and the fake's ordered log with what is
 * expected. A table covers the plain frames state by state; separate tests cover bad numbers, the
 * load wait, the path limit, the buffer size and the fade. The log lasts for a whole test, so
 * cases that share one clear it first.
 */
#include "client/CommandInterpreter.h"

#include "tests/client/FakePlayerPorts.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace plenx {
namespace {

using test::FakePlayerPorts;
using Log = std::vector<std::string>;

// Folds the flags BufferCreated and BufferPrepared into one value. The fourth combination,
// prepared without created, has no name here, and buffer() fails the test when it meets it.
enum class Buffer { Empty, Created, Prepared };

const char* name(Buffer b) {
    return b == Buffer::Empty ? "Empty" : b == Buffer::Created ? "Created" : "Prepared";
}

class ClientInterpreter : public ::testing::Test {
protected:
    // Declared before the interpreter, as is state, because members are built in the order of
    // their declaration and the interpreter is constructed from both.
    FakePlayerPorts fake;
    PlayerState state;
    CommandInterpreter interpreter{state, fake.ports()};

    // Writes the state without sending frames, so nothing reaches the log. GoogleTest does not run
    // it by itself, since its own hook is spelled SetUp; each test has to call it. The 5 and 6 are
    // the starting values that later checks compare with. The log, the sleep count and the watcher
    // are left as they were.
    void setUp(Buffer buffer, bool primary) {
        state.BufferCreated = buffer != Buffer::Empty;
        state.BufferPrepared = buffer == Buffer::Prepared;
        state.PrimaryReady = primary;
        state.PlayId = 5;
        state.BufferSizeSetting = 6;
    }
    // Prepared is tested first because a prepared buffer has both flags set. The check is an
    // EXPECT because an ASSERT would not compile in a function that returns a value.
    Buffer buffer() const {
        EXPECT_FALSE(state.BufferPrepared && !state.BufferCreated);
        return state.BufferPrepared  ? Buffer::Prepared
               : state.BufferCreated ? Buffer::Created
                                     : Buffer::Empty;
    }
    void run(const std::string& frame) { interpreter.ProcessWord(frame); }
};

struct Transition {
    const char* frame;
    Buffer from;
    bool primary;
    Log log; // engine calls, actions and frames sent, in order; empty: dropped
    Buffer to;
    bool primaryAfter;
    std::int32_t playIdAfter;
};

// Builds the row for a frame that must leave no trace. A dropped SPEED cannot use it, because its
// number is stored as the play id all the same.
Transition dropped(const char* frame, Buffer from, bool primary = true) {
    return {frame, from, primary, {}, from, primary, 5};
}

// Serves both SPEED rows from Empty, output closed and open, so InitPrimary is expected even when
// PrimaryReady is already true. The size is sent before the engine is asked whether the buffer is
// loaded, and the volume is set before play starts.
const Log kSpeed4 = {"InitPrimary 4242",
                     "SetHigh 4242",
                     "pump",
                     "CreateBuf 4242 1 [c:\\snd\\jingle one.wav] 6",
                     "PrepareBuf 1",
                     "SizeFileBuffer 1",
                     "send <SIZE 4 1000>",
                     "IsBufInitialized 1",
                     "send <PREPARE_OK 4>",
                     "VolumeBuf 1 0",
                     "PlayBuf 1 0",
                     "watcher on",
                     "send <PLAY 4>"};
const Log kPlay5 = {"VolumeBuf 1 0", "PlayBuf 1 0", "watcher on", "send <PLAY 5>"};

using E = Buffer;
// Copies kSpeed4 and kPlay5, so both must stay defined above it: such objects in one file are
// initialised from top to bottom. STOP leads back to Created, so PLAY then needs a new PREPARE,
// while DESTP closes the output and leaves the buffer alone. SIZE echoes abc without reading it as
// a number. FADEOUT and BUFSIZE appear here only where they are dropped.
const std::vector<Transition> kTransitions = {
    {"SPEED 4 c:\\snd\\jingle one.wav", E::Empty, false, kSpeed4, E::Prepared, true, 4},
    {"SPEED 4 c:\\snd\\jingle one.wav", E::Empty, true, kSpeed4, E::Prepared, true, 4},
    {"SPEED 9 x.wav", E::Created, true, {}, E::Created, true, 9},
    {"SPEED 9 x.wav", E::Prepared, true, {}, E::Prepared, true, 9},
    {"INITP", E::Empty, false, {"InitPrimary 4242"}, E::Empty, true, 5},
    dropped("INITP", E::Empty, true),
    dropped("INITP", E::Created, false),
    dropped("INITP", E::Prepared, false),
    {"HIGH", E::Empty, false, {"SetHigh 4242"}, E::Empty, false, 5},
    {"HIGH", E::Created, true, {"SetHigh 4242"}, E::Created, true, 5},
    {"HIGH", E::Prepared, true, {"SetHigh 4242"}, E::Prepared, true, 5},
    {"CREATE /snd/a b.wav",
     E::Empty,
     false,
     {"pump", "CreateBuf 4242 1 [/snd/a b.wav] 6"},
     E::Created,
     false,
     5},
    {"CREATE", E::Empty, true, {"pump", "CreateBuf 4242 1 [] 6"}, E::Created, true, 5},
    dropped("CREATE x.wav", E::Created),
    dropped("CREATE x.wav", E::Prepared),
    {"PREPARE 7",
     E::Created,
     true,
     {"PrepareBuf 1", "IsBufInitialized 1", "send <PREPARE_OK  7>"},
     E::Prepared,
     true,
     7},
    dropped("PREPARE 7", E::Empty),
    dropped("PREPARE 7", E::Prepared),
    {"PLAY", E::Prepared, true, kPlay5, E::Prepared, true, 5},
    {"PLAY", E::Prepared, false, kPlay5, E::Prepared, false, 5},
    dropped("PLAY", E::Empty),
    dropped("PLAY", E::Created),
    {"STOP", E::Prepared, true, {"StopBuf 1", "watcher off", "send <STOP 5>"}, E::Created, true, 5},
    dropped("STOP", E::Empty),
    dropped("STOP", E::Created),
    {"DESTROY", E::Created, true, {"DestroyBuf 1"}, E::Empty, true, 5},
    {"DESTROY", E::Prepared, true, {"DestroyBuf 1"}, E::Empty, true, 5},
    dropped("DESTROY", E::Empty),
    {"SIZE 3", E::Created, true, {"SizeFileBuffer 1", "send <SIZE 3 1000>"}, E::Created, true, 5},
    {"SIZE 3", E::Prepared, true, {"SizeFileBuffer 1", "send <SIZE 3 1000>"}, E::Prepared, true, 5},
    {"SIZE abc",
     E::Created,
     true,
     {"SizeFileBuffer 1", "send <SIZE abc 1000>"},
     E::Created,
     true,
     5},
    dropped("SIZE 3", E::Empty),
    {"DESTP", E::Empty, true, {"DestroyPrimary", "send <DESTROY_OK 5>"}, E::Empty, false, 5},
    {"DESTP", E::Created, true, {"DestroyPrimary", "send <DESTROY_OK 5>"}, E::Created, false, 5},
    {"DESTP", E::Prepared, true, {"DestroyPrimary", "send <DESTROY_OK 5>"}, E::Prepared, false, 5},
    dropped("DESTP", E::Empty, false),
    dropped("DESTP", E::Prepared, false),
    {"HIDE", E::Empty, false, {"minimise"}, E::Empty, false, 5},
    {"HIDE", E::Prepared, true, {"minimise"}, E::Prepared, true, 5},
    {"CLOSE", E::Empty, false, {"close requested"}, E::Empty, false, 5},
    {"CLOSE", E::Prepared, true, {"close requested"}, E::Prepared, true, 5},
    {"VOLUME 2500", E::Prepared, true, {"VolumeBuf 1 -2500"}, E::Prepared, true, 5},
    dropped("VOLUME 2500", E::Empty),
    dropped("VOLUME 2500", E::Created),
    dropped("FADEOUT 1000", E::Empty),
    dropped("FADEOUT 1000", E::Created),
    {"BALANCO -500", E::Prepared, true, {"BalancoBuf 1 -500"}, E::Prepared, true, 5},
    dropped("BALANCO -500", E::Empty),
    dropped("BALANCO -500", E::Created),
    {"FREQUEN 22050", E::Prepared, true, {"FrequencBuf 1 22050"}, E::Prepared, true, 5},
    dropped("FREQUEN 22050", E::Empty),
    dropped("FREQUEN 22050", E::Created),
    dropped("BUFSIZE 9", E::Empty),
    dropped("BUFSIZE 9", E::Created),
};

TEST_F(ClientInterpreter, EveryTransitionCallsSendsAndChangesExactlyThis) {
    for (const auto& t : kTransitions) {
        SCOPED_TRACE(std::string(t.frame) + " in " + name(t.from) +
                     (t.primary ? ", output open" : ", output closed"));
        fake.log.clear();
        setUp(t.from, t.primary);
        run(t.frame);
        EXPECT_EQ(fake.log, t.log);
        EXPECT_EQ(buffer(), t.to);
        EXPECT_EQ(state.PrimaryReady, t.primaryAfter);
        EXPECT_EQ(state.PlayId, t.playIdAfter);
        EXPECT_EQ(state.BufferSizeSetting, 6);
    }
}

// Keywords match exactly, with case and blanks counting, so PLAY with a blank behind it is not
// PLAY. The 12 texts run in 3 buffer states with the output closed and open, 72 runs in all.
TEST_F(ClientInterpreter, TextsThatMatchNoKeywordAreDroppedInEveryState) {
    const char* frames[] = {"",          "play",     "PLAY ", "PLAY 1", "INITP ", " PLAY",
                            "Speed 1 x", "DESTROYX", "STOPS", "HIGH\n", "CLOSE ", "XYZ"};
    for (const Buffer from : {Buffer::Empty, Buffer::Created, Buffer::Prepared}) {
        for (const bool primary : {false, true}) {
            for (const char* frame : frames) {
                SCOPED_TRACE(std::string("[") + frame + "] in " + name(from));
                fake.log.clear();
                setUp(from, primary);
                run(frame);
                EXPECT_TRUE(fake.log.empty());
                EXPECT_EQ(buffer(), from);
                EXPECT_EQ(state.PrimaryReady, primary);
                EXPECT_EQ(state.PlayId, 5);
            }
        }
    }
}

// A frame is not undone when its number turns out bad. PREPARE x has already prepared the buffer
// and sent its reply, though the play id stays 5, and FADEOUT has switched the watcher off, while
// SPEED reads its number first and leaves no call behind. FADEOUT 0 is a valid number that fails
// later, at the division.
TEST_F(ClientInterpreter, BadNumbersFailAfterWhatCameBefore) {
    struct Case {
        const char* frame;
        Buffer from;
        // Compared in full, and the quoted part shows which text reached the conversion: PREPARE,
        // FREQUEN and BUFSIZE pass the blank after the keyword along, VOLUME and FADEOUT do not.
        const char* message;
        Log log;
        Buffer to;
    };
    const std::vector<Case> cases = {
        {"SPEED 12x a.wav", Buffer::Empty, "'12x' is not a valid integer value", {}, Buffer::Empty},
        {"SPEED a.wav", Buffer::Empty, "'' is not a valid integer value", {}, Buffer::Empty},
        {"PREPARE x",
         Buffer::Created,
         "' x' is not a valid integer value",
         {"PrepareBuf 1", "IsBufInitialized 1", "send <PREPARE_OK  x>"},
         Buffer::Prepared},
        {"PREPARE",
         Buffer::Created,
         "'' is not a valid integer value",
         {"PrepareBuf 1", "IsBufInitialized 1", "send <PREPARE_OK >"},
         Buffer::Prepared},
        {"VOLUME 1.5",
         Buffer::Prepared,
         "'1.5' is not a valid integer value",
         {},
         Buffer::Prepared},
        {"BALANCO", Buffer::Prepared, "'' is not a valid integer value", {}, Buffer::Prepared},
        {"FREQUEN 44100 ",
         Buffer::Prepared,
         "' 44100 ' is not a valid integer value",
         {},
         Buffer::Prepared},
        {"BUFSIZE z", Buffer::Prepared, "' z' is not a valid integer value", {}, Buffer::Prepared},
        {"FADEOUT x",
         Buffer::Prepared,
         "'x' is not a valid integer value",
         {"watcher off"},
         Buffer::Prepared},
        {"FADEOUT 0",
         Buffer::Prepared,
         "Floating point division by zero",
         {"watcher off"},
         Buffer::Prepared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        fake.log.clear();
        setUp(c.from, true);
        try {
            run(c.frame);
            ADD_FAILURE() << "no failure";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(fake.log, c.log);
        EXPECT_EQ(buffer(), c.to);
        EXPECT_EQ(state.PlayId, 5);
        EXPECT_EQ(state.BufferSizeSetting, 6);
    }
}

TEST_F(ClientInterpreter, NumbersSkipTheBlankAfterTheKeyword) {
    setUp(Buffer::Prepared, true);
    run("VOLUME  $10");
    run("BALANCO  -500");
    run("VOLUME -2147483648"); // no overflow check: the negation wraps
    // VOLUME negates its number and BALANCO does not. The dollar sign marks hexadecimal, so $10 is
    // 16 and becomes -16.
    EXPECT_EQ(fake.log, (Log{"VolumeBuf 1 -16", "BalancoBuf 1 -500", "VolumeBuf 1 -2147483648"}));
}

TEST_F(ClientInterpreter, LoadWaitAsksEveryMillisecondUntilLoaded) {
    setUp(Buffer::Created, true);
    // Each 0 says the buffer is not loaded yet. The three are used up before the engine gives its
    // usual answer, so it is asked 4 times, with a sleep after each of the first 3.
    fake.engine.loadAnswers = {0, 0, 0};
    run("PREPARE 2");
    EXPECT_EQ(fake.engine.callsOf("IsBufInitialized").size(), 4u);
    EXPECT_EQ(fake.sleeps, 3);
    EXPECT_EQ(fake.sent, (Log{"<PREPARE_OK  2>"}));

    setUp(Buffer::Empty, true);
    fake.log.clear();
    fake.engine.loadAnswers = {0, 0};
    fake.engine.size = -1;
    run("SPEED 3 x.wav");
    // The sleep count was not reset: 3 from PREPARE and 2 more for the two zeros here.
    EXPECT_EQ(fake.sleeps, 5);
    // The size is asked and sent before the wait; the wait ends before PREPARE_OK.
    EXPECT_EQ(fake.logWithout("IsBufInitialized"),
              (Log{"InitPrimary 4242", "SetHigh 4242", "pump", "CreateBuf 4242 1 [x.wav] 6",
                   "PrepareBuf 1", "SizeFileBuffer 1", "send <SIZE 3 -1>", "send <PREPARE_OK 3>",
                   "VolumeBuf 1 0", "PlayBuf 1 0", "watcher on", "send <PLAY 3>"}));
}

TEST_F(ClientInterpreter, DroppedSpeedStillSetsPlayIdForLaterReplies) {
    setUp(Buffer::Prepared, true);
    run("SPEED 9 a.wav");
    run("STOP");
    EXPECT_EQ(fake.sent, (Log{"<STOP 9>"}));
}

// PREPARE sends back the text after its keyword, blank included, behind a blank of its own. PLAY
// writes the stored number instead, so its reply has one blank.
TEST_F(ClientInterpreter, PrepareEchoesTwoBlanksAndPlayRepliesWithOne) {
    setUp(Buffer::Created, true);
    run("PREPARE 0");
    run("PLAY");
    EXPECT_EQ(fake.sent, (Log{"<PREPARE_OK  0>", "<PLAY 0>"}));
}

TEST_F(ClientInterpreter, VolumeThenPlayStartsAtFullVolume) {
    setUp(Buffer::Prepared, true);
    run("VOLUME 2500");
    run("PLAY");
    EXPECT_EQ(fake.log, (Log{"VolumeBuf 1 -2500", "VolumeBuf 1 0", "PlayBuf 1 0", "watcher on",
                             "send <PLAY 5>"}));
}

// 70000 minus 65536 leaves 4464, and -1 becomes 65535. setUp is called once, because another call
// would put the setting back to 6.
TEST_F(ClientInterpreter, BufferSizeReachesOnlyTheNextCreateAsItsLow16Bits) {
    setUp(Buffer::Prepared, true);
    run("BUFSIZE 70000");
    EXPECT_EQ(state.BufferSizeSetting, 4464);
    run("DESTROY");
    run("CREATE a.wav");
    run("DESTROY");
    run("BUFSIZE -1"); // dropped: the buffer is Empty
    run("SPEED 1 b.wav");
    run("BUFSIZE -1");
    // The second create still uses 4464: the first BUFSIZE -1 met an empty buffer, and the second
    // came after SPEED had already created its own.
    EXPECT_EQ(fake.engine.callsOf("CreateBuf"),
              (Log{"CreateBuf 4242 1 [a.wav] 4464", "CreateBuf 4242 1 [b.wav] 4464"}));
    EXPECT_EQ(state.BufferSizeSetting, 65535);
}

TEST_F(ClientInterpreter, PathsLongerThanTheEngineFieldAreRefusedNotCut) {
    const std::string longest(200, 'p');
    const std::string tooLong(201, 'p');
    // SPEED has to come last: setUp resets the play id to 5 in each round, and the check for 8
    // after the loop reads what the last round left.
    for (const std::string& frame : {"CREATE " + tooLong, "SPEED 8 " + tooLong}) {
        SCOPED_TRACE(frame.substr(0, 8));
        setUp(Buffer::Empty, false);
        fake.log.clear();
        try {
            run(frame);
            ADD_FAILURE() << "not refused";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "Path longer than 200 characters (201)");
        }
        EXPECT_TRUE(fake.log.empty());
        EXPECT_EQ(buffer(), Buffer::Empty);
        EXPECT_FALSE(state.PrimaryReady);
    }
    EXPECT_EQ(state.PlayId, 8); // SPEED's number is taken before the state test and the limit

    run("CREATE " + longest);
    EXPECT_EQ(fake.engine.callsOf("CreateBuf"), (Log{"CreateBuf 4242 1 [" + longest + "] 6"}));
}

// One fade: the time asked for, the number of volume steps, and the first and last volume of those
// steps. The step is 10000 divided by the time, cut to a whole number and at least 1, and steps go
// on until the volume is below -10000. For 3000 it is 3: turn 3333 reaches -9999, so turn 3334
// follows and ends at -10002.
struct Fade {
    const char* ms;
    std::size_t turns;
    std::int32_t first;
    std::int32_t last;
};

TEST_F(ClientInterpreter, FadeOutStepsTheVolumeOneMillisecondAtATime) {
    const Fade fades[] = {
        {"1", 2, -10000, -20000},           {"1000", 1001, -10, -10010}, {"3000", 3334, -3, -10002},
        {"5000", 5001, -2, -10002},         {"5001", 10001, -1, -10001}, {"-5", 10001, -1, -10001},
        {"-2147483648", 10001, -1, -10001},
    };
    for (const auto& f : fades) {
        SCOPED_TRACE(std::string("FADEOUT ") + f.ms);
        setUp(Buffer::Prepared, true);
        fake.log.clear();
        fake.sleeps = 0;
        fake.watcher = true;
        run(std::string("FADEOUT ") + f.ms);
        // The steps plus 4 entries: the watcher going off, the closing volume, the stop and the
        // reply. This must be an ASSERT, since the lines below index into the log.
        ASSERT_EQ(fake.log.size(), f.turns + 4);
        EXPECT_EQ(fake.log.front(), "watcher off");
        EXPECT_EQ(fake.log[1], "VolumeBuf 1 " + std::to_string(f.first));
        EXPECT_EQ(fake.log[f.turns], "VolumeBuf 1 " + std::to_string(f.last));
        EXPECT_EQ(Log(fake.log.end() - 3, fake.log.end()),
                  (Log{"VolumeBuf 1 -10000", "StopBuf 1", "send <END 5>"}));
        EXPECT_EQ(fake.sleeps, static_cast<int>(f.turns));
        EXPECT_FALSE(fake.watcher);
        // Unlike STOP, a fade leaves the buffer Prepared, so PLAY can follow without a new
        // PREPARE.
        EXPECT_EQ(buffer(), Buffer::Prepared);
    }
}

TEST_F(ClientInterpreter, FadeOutPassesEveryMultipleOfItsStep) {
    setUp(Buffer::Prepared, true);
    run("FADEOUT 1000");
    const auto volumes = fake.engine.callsOf("VolumeBuf");
    for (std::size_t i = 0; i < 1001; ++i) {
        ASSERT_EQ(volumes[i], "VolumeBuf 1 " + std::to_string(-10 * static_cast<int>(i + 1)));
    }
    run("PLAY"); // still Prepared: play starts again at full volume
    EXPECT_EQ(fake.sent, (Log{"<END 5>", "<PLAY 5>"}));
    EXPECT_TRUE(fake.watcher);
}

} // namespace
} // namespace plenx
