// soundplenx-asrun --csv on a day's records as the player writes them.
#include "client/AsRun.h"
#include "client/AsRunFile.h"
#include "client/JsonText.h"
#include "tests/client/FakeAsRunPorts.h"
#include "tests/support/RecordingEngine.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace plenx::test {
namespace {

// The tool's output with the log in `folder`.
std::string runTool(const std::string& args, const std::string& folder) {
    std::string out;
    FILE* pipe =
        ::popen(("PLENX_AS_RUN_DIR='" + folder + "' " + PLENX_BIN_DIR + "/soundplenx-asrun " + args)
                    .c_str(),
                "r");
    for (char buffer[4096]; std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe);) {
        out.append(buffer, got);
    }
    EXPECT_EQ(::pclose(pipe), 0);
    return out;
}

TEST(AsRunToolTest, CsvHasOneRowPerPlay) {
    TempDir dir;
    const std::string plain = dir.file("news.wav");
    const std::string odd = dir.file("spot, \"new\".wav");
    writeTestWav(plain, 0.1);
    writeTestWav(odd, 0.1);
    RecordingEngine engine;
    FakeMonitor monitor;
    FakeClock clock;
    clock.utc = 1766059200000; // noon UTC: the same local day everywhere but at the date line
    AsRunFile file(dir.file("log"), [](const std::string& line) { FAIL() << line; });
    RecordingProgram program;
    AsRun log({engine, monitor, clock, file, program, [](const std::string&) {}}, {}, "studio");

    // Each first heard 10 ms before its first tick: played out, stopped, never ended.
    const auto play = [&](const std::string& path, std::int32_t heardMs, bool stop) {
        log.CreateBuf(1, 1, path, 6);
        log.PlayBuf(1, 0);
        monitor.reading.position = 10;
        log.tick();
        if (heardMs < 0) {
            return;
        }
        monitor.reading.steps += heardMs / 10;
        clock.utc += heardMs;
        if (stop) {
            log.StopBuf(1);
        } else {
            monitor.reading.position = -1;
            log.tick();
        }
        clock.utc += 1000;
    };
    play(plain, 2500, false);
    play(odd, 1000, true);
    play(plain, -1, false);

    const std::string day = json::localDay(clock.utc);
    const std::string csv =
        runTool("--csv --from " + day + " --to " + day + " 2>&1 < /dev/null", dir.file("log"));
    const std::string t0 = json::time(1766059200000 - 10).substr(1, 24);
    const std::string t1 = json::time(1766059200000 + 3500 - 10).substr(1, 24);
    const std::string t2 = json::time(1766059200000 + 5500 - 10).substr(1, 24);
    EXPECT_EQ(csv, "start,heard,title,artist,isrc,file,how\r\n" + t0 + ",2.510,,,," + plain +
                       ",played out\r\n" + t1 + ",1.010,,,,\"" + dir.file("spot, \"\"new\"\".wav") +
                       "\",stopped\r\n" + t2 + ",,,,," + plain + ",no end\r\n");
}

} // namespace
} // namespace plenx::test
