// The play paths against each output, for the build with RealtimeSanitizer:
// any allocation, lock or system call on the feeding thread within the
// engine's callback ends the process, and the test with it. Each case waits
// for what it checks with a generous bound: no timing is asserted.
#include "engine/Drelvix.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;

enum class Output { Null, Wav, Server, DeviceOnServer };

struct OutputCase {
    const char* name;
    Output output;
};

bool waitFor(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms)) {
        if (done()) {
            return true;
        }
    }
    return false;
}

// The position moved on: the callback played the change through.
void playsOn(std::int32_t n) {
    const std::int32_t from = PosCurrentPlay(n);
    EXPECT_TRUE(waitFor([&] { return PosCurrentPlay(n) != from; })) << "buffer " << n;
}

// The test's own home, ALSA set-up and output; its sounds.
struct RealtimeFixture {
    void start(Output output) {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
        dir.write("alsa.conf", "pcm.!default {\n type null\n}\n");
        ::setenv("ALSA_CONFIG_PATH", dir.file("alsa.conf").c_str(), 1);
        if (output == Output::Null) {
            ::setenv("DRELVIX_OUTPUT", "null", 1);
        } else if (output == Output::Wav) {
            ::setenv("DRELVIX_OUTPUT", ("wav:" + dir.file("out.wav")).c_str(), 1);
        } else {
            if (!PulseServer::installed(testedServer())) {
                GTEST_SKIP() << serverName(testedServer()) << " is not installed";
            }
            server = std::make_unique<PulseServer>(std::vector<std::string>{"out"});
            ASSERT_EQ(server->failure(), "");
            ::setenv("DRELVIX_OUTPUT", "default", 1);
            if (output == Output::Server) {
                for (const auto& [name, value] : server->clientEnv()) {
                    ::setenv(name.c_str(), value.c_str(), 1);
                }
            } else {
                // PortAudio on ALSA's default device, the server's pulse plugin.
                dir.write("alsa.conf", "pcm.!default {\n type pulse\n server \"" +
                                           server->address() + "\"\n}\n");
            }
        }
        writeStereoTestWav(longSound, 20.0, 48000, 440, 660);
        writeStereoTestWav(shortSound, 3.0, 44100, 330, 550);
        writeStereoTestWav(kiloSound, 600.0, 1000, 110, 220);
    }
    void end() {
        for (std::int32_t n = 1; n <= 4; ++n) {
            DestroyBuf(n);
        }
        DestroyPrimary();
    }

    void load(std::int32_t n, const std::string& path) {
        CreateBuf(1, n, path.c_str(), 2);
        PrepareBuf(n);
        EXPECT_TRUE(waitFor([n] { return IsBufInitialized(n) != 0; })) << "buffer " << n;
    }

    TempDir dir;
    std::string longSound = dir.file("long.wav");
    std::string shortSound = dir.file("short.wav");
    std::string kiloSound = dir.file("kilo.wav"); // a 1 kHz file of ten minutes
    std::unique_ptr<PulseServer> server;
};

class RealtimeTest : public RealtimeFixture, public ::testing::TestWithParam<OutputCase> {
protected:
    void SetUp() override { start(GetParam().output); }
    void TearDown() override { end(); }
};

TEST_P(RealtimeTest, EveryPlayPathStaysOffTheSanitizersList) {
    InitPrimary(1);
    load(1, longSound);
    load(2, shortSound);

    // Two buffers at once, one at the output's rate and one converted.
    VolumeBuf(1, 0);
    PlayBuf(1, 0);
    VolumeBuf(2, 0);
    PlayBuf(2, 0);
    playsOn(1);
    playsOn(2);
    VolumeBuf(1, -2500);
    BalancoBuf(1, -6000);
    BalancoBuf(2, 10000);
    playsOn(1);

    // Rate changes in mid-play, to both ends of the range and back.
    for (const std::int32_t rate : {100, 100000, 30000, 48000}) {
        FrequencBuf(1, rate);
        playsOn(1);
    }
    FrequencBuf(2, 22050);
    playsOn(2);

    // A fade as the player makes it, then a stop.
    for (std::int32_t volume = -1000; volume > -10000; volume -= 1000) {
        VolumeBuf(2, volume);
        std::this_thread::sleep_for(1ms);
    }
    VolumeBuf(2, -10001);
    VolumeBuf(2, -10000);
    StopBuf(2);

    // Replays, each from a stop, at the slowest and fastest rates.
    for (const std::int32_t rate : {100000, 100, 44100}) {
        StopBuf(1);
        EXPECT_EQ(PosCurrentPlay(1), -1);
        FrequencBuf(1, rate);
        VolumeBuf(1, 0);
        PlayBuf(1, 0);
        playsOn(1);
    }
    // A replay of the converted buffer at the rate it played at.
    FrequencBuf(2, 44100);
    VolumeBuf(2, 0);
    PlayBuf(2, 0);
    playsOn(2);
    StopBuf(1);
    StopBuf(2);
    EXPECT_EQ(PosCurrentPlay(1), -1);
    EXPECT_EQ(PosCurrentPlay(2), -1);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RealtimeTest,
                         ::testing::Values(OutputCase{"null", Output::Null},
                                           OutputCase{"wav", Output::Wav},
                                           OutputCase{"server", Output::Server},
                                           OutputCase{"device", Output::DeviceOnServer}),
                         [](const auto& info) { return std::string(info.param.name); });

// The orders in which calls reach a play that a converter with warm-ups or
// buffers of its own got wrong: each plays through on the output's thread.
struct Ordering {
    const char* name;
    void (*run)(RealtimeFixture& test);
};

class OrderingTest : public RealtimeFixture,
                     public ::testing::TestWithParam<std::tuple<Ordering, OutputCase>> {
protected:
    void SetUp() override { start(std::get<1>(GetParam()).output); }
    void TearDown() override { end(); }
};

TEST_P(OrderingTest, PlaysThroughOffTheSanitizersList) {
    InitPrimary(1);
    std::get<0>(GetParam()).run(*this);
    for (std::int32_t n = 1; n <= 4; ++n) {
        StopBuf(n);
        EXPECT_EQ(PosCurrentPlay(n), -1) << "buffer " << n;
    }
}

void playFrom(std::int32_t n) {
    VolumeBuf(n, 0);
    PlayBuf(n, 0);
}

const Ordering kOrderings[] = {
    {"FirstPlayConverted",
     [](RealtimeFixture& t) {
         t.load(1, t.shortSound);
         playFrom(1);
         playsOn(1);
     }},
    {"PlayBeforeTheHeadIsLoaded",
     [](RealtimeFixture& t) {
         CreateBuf(1, 1, t.shortSound.c_str(), 2);
         PrepareBuf(1);
         playFrom(1);
         playsOn(1);
     }},
    {"RateBeforeAnyRender",
     [](RealtimeFixture& t) {
         CreateBuf(1, 1, t.longSound.c_str(), 2);
         FrequencBuf(1, 30000);
         PrepareBuf(1);
         playFrom(1);
         playsOn(1);
     }},
    {"RateBetweenPlayAndTheFirstRender",
     [](RealtimeFixture& t) {
         t.load(1, t.longSound);
         playFrom(1);
         FrequencBuf(1, 22050);
         playsOn(1);
     }},
    {"NewRateEvery50Ms",
     [](RealtimeFixture& t) {
         t.load(1, t.longSound);
         playFrom(1);
         for (std::int32_t rate = 20000; rate <= 100000; rate += 7919) {
             FrequencBuf(1, rate);
             std::this_thread::sleep_for(50ms);
         }
         playsOn(1);
     }},
    {"AKiloHertzFileAtTheSlowestThenTheFastestRate",
     [](RealtimeFixture& t) {
         t.load(1, t.kiloSound);
         FrequencBuf(1, 100);
         playFrom(1);
         playsOn(1);
         FrequencBuf(1, 100000);
         playsOn(1);
     }},
    {"FourPlaysAtTheWidestRatios",
     [](RealtimeFixture& t) {
         for (std::int32_t n = 1; n <= 4; ++n) {
             t.load(n, n % 2 == 0 ? t.kiloSound : t.longSound);
             FrequencBuf(n, n % 2 == 0 ? 100000 : 100);
             playFrom(n);
         }
         for (std::int32_t n = 1; n <= 4; ++n) {
             playsOn(n);
             FrequencBuf(n, n % 2 == 0 ? 100 : 100000);
         }
         for (std::int32_t n = 1; n <= 4; ++n) {
             playsOn(n);
         }
     }},
};

INSTANTIATE_TEST_SUITE_P(
    Orders, OrderingTest,
    ::testing::Combine(::testing::ValuesIn(kOrderings),
                       ::testing::Values(OutputCase{"null", Output::Null},
                                         OutputCase{"server", Output::Server})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

} // namespace
} // namespace plenx::test
