// soundplenx-asrun --csv on records as the player writes them.
#include "client/AsRun.h"
#include "client/AsRunFile.h"
#include "client/JsonText.h"
#include "tests/client/FakeAsRunPorts.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <QDateTime>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdio>

namespace plenx::test {
namespace {

// Writes real as-run log files through AsRun and AsRunFile, with the engine, output and clock
// faked, then runs the soundplenx-asrun program on that folder and compares its whole CSV text. A
// test creates its sound files first, drives them through play, and only then calls csv, which
// reads the folder the log wrote to. Time moves only when the fake clock is set, so start times
// and heard lengths are exact to the millisecond.
const std::string kHeader = "start,heard,title,artist,isrc,file,how\r\n";

// The tool's output with the log in `folder`.
std::string runTool(const std::string& args, const std::string& folder) {
    std::string out;
    // The shell sets the variable for this one command. The folder stands in single quotes, but
    // args is left bare so that the shell acts on the redirections csv puts in it.
    FILE* pipe =
        ::popen(("PLENX_AS_RUN_DIR='" + folder + "' " + PLENX_BIN_DIR + "/soundplenx-asrun " + args)
                    .c_str(),
                "r");
    for (char buffer[4096]; std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe);) {
        out.append(buffer, got);
    }
    // pclose waits for the tool and gives its exit status. A failure is noted, and the text is
    // still returned for the caller to compare.
    EXPECT_EQ(::pclose(pipe), 0);
    return out;
}

class AsRunTool : public ::testing::Test {
protected:
    static constexpr std::int64_t kNoon =
        1766059200000; // the same local day everywhere but at the date line
    TempDir dir;
    RecordingEngine engine;
    FakeMonitor monitor;
    FakeClock clock;
    AsRunFile file{dir.file("log"), [](const std::string& line) { FAIL() << line; }};
    RecordingProgram program;
    // Built from the members above it, so it must stay declared after them.
    AsRun log{{engine, monitor, clock, file, program, [](const std::string&) {}}, {}, "studio"};

    AsRunTool() { clock.utc = kNoon; }

    // First heard 10 ms before its first tick, then played out or stopped
    // `heardMs` later; never ended when that is negative.
    void play(const std::string& path, std::int32_t heardMs, bool stop) {
        log.CreateBuf(1, 1, path, 6);
        log.PlayBuf(1, 0);
        // At the first tick 10 ms have already been heard, so the start is logged as clock.utc -
        // 10 and the heard length comes out as heardMs + 10.
        monitor.reading.position = 10;
        log.tick();
        if (heardMs < 0) {
            return;
        }
        // One step is 10 ms: 2500 ms adds 250 steps. The steps run on from play to play, and
        // heardMs must be a multiple of 10 to agree with the clock.
        monitor.reading.steps += heardMs / 10;
        clock.utc += heardMs;
        if (stop) {
            log.StopBuf(1);
        } else {
            // Position -1 marks the end of the sound, which the log sees only at a tick; StopBuf
            // ends the play without one.
            monitor.reading.position = -1;
            log.tick();
        }
        clock.utc += 1000;
    }
    std::string csv(const std::string& from, const std::string& to) {
        // Messages on stderr are merged into the text, so an unexpected one breaks the comparison.
        return runTool("--csv --from " + from + " --to " + to + " 2>&1 < /dev/null",
                       dir.file("log"));
    }
};

// A played-out row as the tool writes it.
std::string playedOut(std::int64_t startMs, const std::string& heard, const std::string& title,
                      const std::string& path) {
    // Drops the first character of the time's text and keeps the next 24. The empty fields after
    // the title are artist and isrc.
    return json::time(startMs).substr(1, 24) + "," + heard + "," + title + ",,," + path +
           ",played out\r\n";
}

TEST_F(AsRunTool, CsvHasOneRowPerPlay) {
    const std::string plain = dir.file("news.wav");
    const std::string odd = dir.file("spot, \"new\".wav");
    writeTestWav(plain, 0.1);
    writeTestWav(odd, 0.1);
    play(plain, 2500, false);
    play(odd, 1000, true);
    play(plain, -1, false);

    const std::string day = json::localDay(clock.utc);
    // The first play takes 2500 ms and the pause after it 1000, so the second begins at 3500; with
    // its own 1000 and another pause, the third begins at 5500.
    const std::string t1 = json::time(kNoon + 3500 - 10).substr(1, 24);
    const std::string t2 = json::time(kNoon + 5500 - 10).substr(1, 24);
    // The comma and quotes in the second path make the tool quote that field and double its inner
    // quotes. The play without an end has an empty heard field.
    EXPECT_EQ(csv(day, day), kHeader + playedOut(kNoon - 10, "2.510", "", plain) + t1 +
                                 ",1.010,,,,\"" + dir.file("spot, \"\"new\"\".wav") +
                                 "\",stopped\r\n" + t2 + ",,,,," + plain + ",no end\r\n");
}

struct MidnightCase {
    const char* name;
    int fromDay; // 0: the day before local midnight, 1: the day after
    int toDay;
    bool first;  // the play heard over midnight
    bool second; // the play after midnight
};

// Makes a failure show the case's name instead of the bytes of the struct.
void PrintTo(const MidnightCase& c, std::ostream* out) {
    *out << c.name;
}

// AsRunTool is already a Test, so only the parameter interface is added; TestWithParam would bring
// in a second Test base.
class AsRunToolMidnight : public AsRunTool, public ::testing::WithParamInterface<MidnightCase> {};

// A play heard over midnight belongs to the day it was first heard, and only to it.
TEST_P(AsRunToolMidnight, APlayOverMidnightIsCountedOnceWithItsLength) {
    const MidnightCase& c = GetParam();
    const QDate before(2025, 12, 18);
    const std::int64_t midnight = QDateTime(before.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
    const std::string sound = dir.file("news.wav");
    writeTestWav(sound, 0.1);
    // First heard at midnight - 2010 and ended at midnight + 3000, so the start and end of this
    // play fall on different local days.
    clock.utc = midnight - 2000;
    play(sound, 5000, false);
    clock.utc = midnight + 10000;
    play(sound, 1000, false);

    const auto day = [&before](int offset) {
        return before.addDays(offset).toString(Qt::ISODate).toStdString();
    };
    EXPECT_EQ(csv(day(c.fromDay), day(c.toDay)),
              kHeader + (c.first ? playedOut(midnight - 2010, "5.010", "", sound) : "") +
                  (c.second ? playedOut(midnight + 9990, "1.010", "", sound) : ""));
}

INSTANTIATE_TEST_SUITE_P(Days, AsRunToolMidnight,
                         ::testing::Values(MidnightCase{"DayBefore", 0, 0, true, false},
                                           MidnightCase{"DayAfter", 1, 1, false, true},
                                           MidnightCase{"Both", 0, 1, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FormulaCase {
    const char* name;
    const char* title;
    const char* field; // as the CSV carries it
};

void PrintTo(const FormulaCase& c, std::ostream* out) {
    *out << c.name;
}

class AsRunToolFormula : public AsRunTool, public ::testing::WithParamInterface<FormulaCase> {};

// A title a spreadsheet would run as a formula is written as text.
TEST_P(AsRunToolFormula, CsvCarriesNoFormula) {
    const FormulaCase& c = GetParam();
    const std::string sound = dir.file("tagged.wav");
    writeTestWav(sound, 0.1);
    SF_INFO info{};
    SNDFILE* tagged = sf_open(sound.c_str(), SFM_RDWR, &info);
    ASSERT_NE(tagged, nullptr);
    // The title must be in the file before play, because the log is given only a path.
    sf_set_string(tagged, SF_STR_TITLE, c.title);
    sf_close(tagged);
    play(sound, 100, false);

    const std::string day = json::localDay(kNoon);
    EXPECT_EQ(csv(day, day), kHeader + playedOut(kNoon - 10, "0.110", c.field, sound));
}

// An apostrophe goes before a risky first character, inside the quotes where the field needs them:
// the carriage return gets both, the tab only the apostrophe. Signs further in, as in a=b-c,
// change nothing.
INSTANTIATE_TEST_SUITE_P(
    Titles, AsRunToolFormula,
    ::testing::Values(FormulaCase{"Equals", "=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
                      FormulaCase{"Plus", "+1+2", "'+1+2"}, FormulaCase{"Minus", "-1+2", "'-1+2"},
                      FormulaCase{"At", "@SUM(A1)", "'@SUM(A1)"},
                      FormulaCase{"Tab", "\t=1", "'\t=1"},
                      FormulaCase{"CarriageReturn", "\r=1", "\"'\r=1\""},
                      FormulaCase{"Inside", "a=b-c", "a=b-c"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace plenx::test
