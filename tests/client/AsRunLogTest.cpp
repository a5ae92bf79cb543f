// The as-run records of a play that ends each way, read back field by field,
// and the log's file shared by two players.
#include "client/AsRun.h"
#include "client/AsRunFile.h"
#include "client/JsonText.h"
#include "tests/client/FakeAsRunPorts.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <thread>

namespace plenx::test {
namespace {

// One way for a play to end. `how` is at once the text expected in the end record, the printed
// form of the case and the source of its test name.
struct EndCase {
    const char* how;
    // False when the play ends before a tick has seen it move; then no start record is expected,
    // just the end one.
    bool heard;
    // What ends the play, with the fakes to set.
    std::function<void(AsRun&, RecordingEngine&, FakeMonitor&)> end;
};

// GoogleTest finds this by argument lookup and prints the case's name in failures, in place of the
// struct's raw bytes.
void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.how;
}

// Ends a play without a stop: engine and monitor both report -1, and the position query is the one
// call through which the log can notice it.
void playedOut(AsRun& log, RecordingEngine& engine, FakeMonitor& monitor) {
    engine.position = -1;
    monitor.reading.position = -1;
    log.PosCurrentPlay(1);
}

class AsRunLog : public ::testing::TestWithParam<EndCase> {
protected:
    TempDir dir;
    std::string sound = dir.file("spot one.wav");
    RecordingEngine engine;
    FakeMonitor monitor;
    FakeClock clock;
    RecordingWriter writer;
    RecordingProgram program;
    std::vector<std::string> said;
    // Declared last because it is built from the members above it and is destroyed before them;
    // `sound` needs `dir` first in the same way.
    AsRun log{{engine, monitor, clock, writer, program,
               [this](const std::string& line) { said.push_back(line); }},
              SilenceSettings{},
              "studio-2"};

    // A WAV that carries its title and artist.
    void writeTaggedSound() {
        // The tags are added by reopening the finished file for reading and writing. No ISRC is
        // set, which is why the records must give it as null.
        writeTestWav(sound, 0.1);
        SF_INFO info{};
        SNDFILE* file = sf_open(sound.c_str(), SFM_RDWR, &info);
        ASSERT_NE(file, nullptr);
        sf_set_string(file, SF_STR_TITLE, "Morning Jingle");
        sf_set_string(file, SF_STR_ARTIST, "Plenx Singers");
        sf_close(file);
    }
};

// Runs one play per case: settings, start, optionally a tick that hears it, then the case's own
// ending. The records are then checked against the numbers fed to the fakes.
TEST_P(AsRunLog, RecordsTheStartAndHowThePlayEnded) {
    const EndCase& c = GetParam();
    writeTaggedSound();
    log.setConsole("10.0.0.5:1032");
    log.CreateBuf(1, 1, sound, 6);
    log.BalancoBuf(1, -2500);
    log.VolumeBuf(1, 0);
    // The output's counters already stand above zero (step 100, 3 underflows), so a record giving
    // totals instead of this play's share would fail.
    monitor.reading = {100, 100, 3, 0, 0, -350};
    log.PlayBuf(1, 0);
    if (c.heard) {
        // Clock and steps advance together: 250 ms for 25 steps, so a step is 10 ms. The 40 ms
        // since the sound was first heard are 4 steps, hence 125 - 4 = 121.
        clock.utc += 250;
        monitor.reading = {125, 125, 3, 0, 40, -350}; // heard 40 ms ago, at step 121
        log.tick();
        // Changed after the tick that wrote the start record: that record must keep volume 0, and
        // the end record must flag the change.
        log.VolumeBuf(1, -2000);
        monitor.reading = {621, 621, 5, 0, 5000, -350};
    }
    c.end(log, engine, monitor);

    // Fatal on a mismatch, since front() and back() below need a record to exist.
    ASSERT_EQ(writer.records.size(), c.heard ? 2u : 1u);
    const QJsonObject end = writer.records.back();
    // No ending moves the fake clock, so it still shows the moment of the tick, and 40 ms before
    // that is when the sound was first heard.
    const std::int64_t heardAt = clock.utc - 40;
    for (const QJsonObject& r : writer.records) {
        EXPECT_EQ(r.value("file").toString().toStdString(), sound);
        EXPECT_EQ(r.value("opened").toString().toStdString(), std::filesystem::canonical(sound));
        EXPECT_EQ(r.value("size").toInteger(), std::filesystem::file_size(sound));
        EXPECT_TRUE(r.value("modified").toString().endsWith("Z"));
        EXPECT_EQ(r.value("title").toString(), "Morning Jingle");
        EXPECT_EQ(r.value("artist").toString(), "Plenx Singers");
        EXPECT_TRUE(r.value("isrc").isNull());
        EXPECT_EQ(r.value("output").toString(), "wav:/air.wav");
        EXPECT_EQ(r.value("host").toString(), "studio-2");
        EXPECT_EQ(r.value("console").toString(), "10.0.0.5:1032");
    }
    EXPECT_EQ(end.value("event").toString(), "end");
    EXPECT_EQ(end.value("how").toString(), c.how);
    // Without a tick the play has no start time and no heard length, though its end is still
    // recorded.
    if (!c.heard) {
        EXPECT_TRUE(end.value("started").isNull());
        EXPECT_EQ(end.value("heard_ms").toInteger(), 0);
        return;
    }
    const QJsonObject start = writer.records.front();
    EXPECT_EQ(start.value("event").toString(), "start");
    // json::time gives the time inside JSON quotes; substr(1, 24) takes the 24 characters between
    // them.
    EXPECT_EQ(start.value("time").toString().toStdString(), json::time(heardAt).substr(1, 24));
    EXPECT_TRUE(start.value("rate").isNull());
    EXPECT_EQ(start.value("volume").toInt(), 0);
    EXPECT_EQ(start.value("balance").toInt(), -2500);
    // The reading's -350 is in hundredths of a decibel.
    EXPECT_EQ(start.value("loudness_gain_db").toDouble(), -3.5);
    // Heard from step 121 to step 621 of the output's clock.
    EXPECT_EQ(end.value("started").toString(), start.value("time").toString());
    EXPECT_EQ(end.value("heard_ms").toInteger(), 5000);
    // The clock stands only 40 ms past heardAt, so an end time of heardAt + 5000 can come from the
    // output's steps alone: (621 - 121) * 10 ms.
    EXPECT_EQ(end.value("ended").toString().toStdString(),
              json::time(heardAt + 5000).substr(1, 24));
    EXPECT_TRUE(end.value("volume_changed").toBool());
    // The balance of -2500 was set before the play, so it counts as a starting value and not as a
    // change.
    EXPECT_FALSE(end.value("balance_changed").toBool());
    EXPECT_FALSE(end.value("rate_changed").toBool());
    // 5 at the end less the 3 counted before the start.
    EXPECT_EQ(end.value("underflows").toInt(), 2);
    EXPECT_EQ(end.value("silences").toInt(), 0);
    EXPECT_EQ(end.value("silence_ms").toInt(), 0);
    EXPECT_TRUE(said.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AsRunLog,
    ::testing::Values(EndCase{"played out", true, playedOut},
                      EndCase{"stopped", true, [](AsRun& log, auto&, auto&) { log.StopBuf(1); }},
                      EndCase{"faded out", true,
                              [](AsRun& log, auto&, auto&) {
                                  // Ends with the same StopBuf as "stopped"; just the volume,
                                  // taken to -10001 and then -10000 beforehand, makes it a fade.
                                  log.VolumeBuf(1, -10001);
                                  log.VolumeBuf(1, -10000);
                                  log.StopBuf(1);
                              }},
                      EndCase{"destroyed", true,
                              [](AsRun& log, auto&, auto&) { log.DestroyBuf(1); }},
                      EndCase{"output lost", true,
                              [](AsRun& log, RecordingEngine& engine, FakeMonitor& monitor) {
                                  // The loss count was 0 at the start, and this rise alone tells
                                  // the case from "played out", whose ending it shares.
                                  monitor.reading.losses = 1;
                                  playedOut(log, engine, monitor);
                              }},
                      EndCase{"error", false, playedOut}),
    [](const auto& info) {
        // GoogleTest allows no spaces in test names: "played out" becomes "played_out".
        std::string name = info.param.how;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// Two players append to the same day's file at once: every record stays whole.
TEST(AsRunFileTest, TwoPlayersWriteWholeRecords) {
    TempDir dir;
    constexpr int kRecords = 300;
    const std::int64_t noon = 1766059200000;
    // Each thread opens its own AsRunFile, so the two share nothing but the file on disk. The fill
    // letter shows whose bytes a record holds.
    const auto writeMany = [&](char fill) {
        AsRunFile file(dir.path(), [](const std::string& line) { FAIL() << line; });
        for (int i = 0; i < kRecords; ++i) {
            file.write(noon, "{\"n\":" + std::to_string(i) + ",\"pad\":\"" +
                                 std::string(5000, fill) + "\"}");
        }
    };
    std::thread one(writeMany, 'a');
    std::thread two(writeMany, 'b');
    one.join();
    two.join();

    std::ifstream in(dir.file(json::localDay(noon) + ".jsonl"));
    int whole = 0;
    for (std::string line; std::getline(in, line);) {
        const QJsonObject r = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QString pad = r.value("pad").toString();
        // A torn line fails to parse, which leaves an empty pad and fails here; a line mixing both
        // writers fails the count of equal letters below.
        ASSERT_EQ(pad.size(), 5000) << line.substr(0, 40);
        EXPECT_EQ(pad.count(pad.front()), 5000);
        ++whole;
    }
    EXPECT_EQ(whole, 2 * kRecords);
}

// This process's file size limit, lowered for a while (SIGXFSZ ignored, so
// that a write past it is cut short or fails as on a full disk).
class SizeLimit {
public:
    SizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~SizeLimit() {
        // The limit goes before the signal handling comes back: under the default action a write
        // past the limit would end the process.
        lift();
        std::signal(SIGXFSZ, signal_);
    }
    void to(std::uintmax_t bytes) const {
        rlimit lowered = saved_;
        // Only the soft limit drops. The hard one stays as saved, so lift() can raise the soft
        // limit again without privileges.
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    void lift() const { ::setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
    void (*signal_)(int) = SIG_DFL;
};

// A record the disk takes only in part is cut off again: the records around
// it stay whole. Each time the log starts failing and works again is said.
TEST(AsRunFileTest, AShortWriteIsCutOffAndEachFailureSaid) {
    TempDir dir;
    std::vector<std::string> said;
    AsRunFile file(dir.path(), [&said](const std::string& line) { said.push_back(line); });
    const std::int64_t noon = 1766059200000;
    const std::string path = dir.file(json::localDay(noon) + ".jsonl");
    const auto record = [](int n) {
        return "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(100, 'x') + "\"}";
    };
    SizeLimit limit;
    // Room for 10 bytes more than the file holds.
    const auto fill = [&] { limit.to(std::filesystem::file_size(path) + 10); };

    EXPECT_TRUE(file.write(noon, record(1)));
    fill();
    EXPECT_FALSE(file.write(noon, record(2)));
    // Fails like the write before it but adds no message, as the log is already known to be
    // failing.
    EXPECT_FALSE(file.write(noon, record(2)));
    limit.lift();
    EXPECT_TRUE(file.write(noon, record(2)));
    fill();
    EXPECT_FALSE(file.write(noon, record(3)));
    limit.lift();
    EXPECT_TRUE(file.write(noon, record(3)));

    EXPECT_EQ(readFile(path), record(1) + "\n" + record(2) + "\n" + record(3) + "\n");
    // Two rounds of failure and recovery give four messages: failures at 0 and 2, each followed by
    // its recovery at 1 and 3.
    ASSERT_EQ(said.size(), 4u);
    for (const std::size_t i : {0, 2}) {
        EXPECT_NE(said[i].find("cannot write the as-run log " + path + ": the disk took 10 of"),
                  std::string::npos)
            << said[i];
        EXPECT_NE(said[i + 1].find("the as-run log " + path + " is written again"),
                  std::string::npos)
            << said[i + 1];
    }
}

} // namespace
} // namespace plenx::test
