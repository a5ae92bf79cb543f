// The default output: the sound device through PortAudio, or the null output
// when there is none. ALSA reads a configuration of the test's own, which sets
// its default device for each case and loads none of the machine's plugins;
// no sound server answers. HIGH: real-time scheduling for the thread that
// feeds the output.
#include "engine/Drelvix.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestWav.h"

#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <optional>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <systemd/sd-bus.h>
#include <thread>
#include <unistd.h>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;

class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("DRELVIX_OUTPUT", "default", 1);
        ::setenv("ALSA_CONFIG_PATH", dir.file("alsa.conf").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
        writeTestWav(sound, 1.0, 48000);
    }
    void TearDown() override {
        DestroyBuf(1);
        DestroyPrimary();
    }

    void setAlsaDefault(const std::string& device) const {
        std::ofstream(dir.file("alsa.conf")) << "pcm.!default {\n" << device << "\n}\n";
    }

    void prepare() const {
        CreateBuf(1, 1, sound.c_str(), 6);
        PrepareBuf(1);
        while (IsBufInitialized(1) == 0) {
            std::this_thread::sleep_for(1ms);
        }
    }

    // Plays the sound and returns what the engine said on standard error;
    // `ms` gets the time until play ended.
    std::string play(long long& ms) const {
        ::testing::internal::CaptureStderr();
        InitPrimary(1);
        prepare();
        const auto start = std::chrono::steady_clock::now();
        PlayBuf(1, 0);
        while (PosCurrentPlay(1) != -1 && std::chrono::steady_clock::now() - start < 10s) {
            std::this_thread::sleep_for(1ms);
        }
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now() - start)
                 .count();
        return ::testing::internal::GetCapturedStderr();
    }

    TempDir dir;
    std::string sound = dir.file("tone.wav");
};

TEST_F(OutputTest, TheSoundDeviceIsDrivenThroughPortAudio) {
    // ALSA's null device takes sound as fast as it comes, unpaced.
    setAlsaDefault("type null");
    long long ms = 0;
    EXPECT_EQ(play(ms), "") << "no fallback and no noise from the sound libraries";
    EXPECT_LT(ms, 5000);
}

TEST_F(OutputTest, WithNoUsableDeviceTheFallbackIsOneQuietLine) {
    setAlsaDefault("type hw\ncard 99");
    long long ms = 0;
    const std::string said = play(ms);
    EXPECT_EQ(said.rfind("drelvix: no usable sound device (", 0), 0u) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_GE(ms, 990) << "the null output keeps real time, less one block of 128 frames";
    EXPECT_LT(ms, 5000);
}

// The console opens the output only for its stopwatches: the device that the
// players on the same machine need is never touched.
TEST_F(OutputTest, StopwatchesAloneNeverOpenTheOutput) {
    setAlsaDefault("type hw\ncard 99");
    ::testing::internal::CaptureStderr();
    InitPrimary(1);
    SetCron(0);
    GetCron(0);
    DestroyPrimary();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the device was not even probed";

    ::setenv("DRELVIX_OUTPUT", ("wav:" + dir.file("out.wav")).c_str(), 1);
    InitPrimary(1);
    SetCron(0);
    GetCron(0);
    DestroyPrimary();
    EXPECT_FALSE(std::ifstream(dir.file("out.wav")).is_open());
}

TEST_F(OutputTest, TheProcessEndsCleanlyWhileTheDeviceIsOpen) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    setAlsaDefault("type null");
    EXPECT_EXIT(
        {
            InitPrimary(1);
            CreateBuf(1, 1, sound.c_str(), 6);
            PrepareBuf(1);
            PlayBuf(1, 0);
            std::this_thread::sleep_for(20ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// How many threads of this process run with SCHED_FIFO.
int realtimeThreads() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/task");
    while (const dirent* entry = ::readdir(dir)) {
        const int thread = std::atoi(entry->d_name);
        count += thread > 0 && (::sched_getscheduler(thread) & ~SCHED_RESET_ON_FORK) == SCHED_FIFO;
    }
    ::closedir(dir);
    return count;
}

bool mayRunRealtime() {
    bool may = false;
    std::thread([&may] {
        sched_param param{};
        param.sched_priority = 1;
        may = ::sched_setscheduler(0, SCHED_FIFO, &param) == 0;
    }).join();
    return may;
}

// For this thread and the threads it starts.
void dropRealtimeRights() {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_RTPRIO, &none);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    ::syscall(SYS_capget, &header, caps);
    caps[0].effective &= ~(1u << CAP_SYS_NICE);
    ::syscall(SYS_capset, &header, caps);
}

TEST_F(OutputTest, HighRunsTheFeedingThreadInRealTime) {
    if (!mayRunRealtime()) {
        GTEST_SKIP() << "this process may not use real-time scheduling";
    }
    ::setenv("DRELVIX_OUTPUT", "null", 1);
    InitPrimary(1);
    SetHigh(1); // before the output runs, as in "Go"
    EXPECT_EQ(realtimeThreads(), 0);
    prepare();
    EXPECT_EQ(realtimeThreads(), 1);
}

// A system bus of the test's own on which RealtimeKit's name is held by a
// connection that never reads: a request to it is never answered.
class SilentRealtimeKit {
public:
    explicit SilentRealtimeKit(const TempDir& dir) {
        dir.write("bus.conf", "<busconfig>\n <listen>unix:path=" + dir.file("bus") +
                                  "</listen>\n <auth>EXTERNAL</auth>\n"
                                  " <policy context=\"default\">\n  <allow user=\"*\"/>\n"
                                  "  <allow own=\"*\"/>\n  <allow send_destination=\"*\"/>\n"
                                  "  <allow receive_sender=\"*\"/>\n </policy>\n</busconfig>\n");
        ChildOptions options;
        options.outputFile = dir.file("bus.txt");
        daemon_.emplace(std::vector<std::string>{kBusDaemon, "--nofork", "--print-address",
                                                 "--config-file=" + dir.file("bus.conf")},
                        options);
        address_ = "unix:path=" + dir.file("bus");
        if (!daemon_->waitFor(address_, 10s)) {
            ADD_FAILURE() << "the bus did not start: " << daemon_->output();
            return;
        }
        const bool owned = sd_bus_new(&owner_) >= 0 &&
                           sd_bus_set_address(owner_, address_.c_str()) >= 0 &&
                           sd_bus_set_bus_client(owner_, 1) >= 0 && sd_bus_start(owner_) >= 0 &&
                           sd_bus_request_name(owner_, "org.freedesktop.RealtimeKit1", 0) >= 0;
        EXPECT_TRUE(owned) << "RealtimeKit's name was not taken";
    }
    ~SilentRealtimeKit() { sd_bus_flush_close_unref(owner_); }
    SilentRealtimeKit(const SilentRealtimeKit&) = delete;
    SilentRealtimeKit& operator=(const SilentRealtimeKit&) = delete;

    static constexpr const char* kBusDaemon = "/usr/bin/dbus-daemon";
    const std::string& address() const { return address_; }

private:
    std::optional<ChildProcess> daemon_;
    std::string address_;
    sd_bus* owner_ = nullptr;
};

// Neither a real-time limit nor the capability, and RealtimeKit not there or
// not answering: one line saying both, soon, and play goes on.
struct RefusedCase {
    const char* name;
    bool kitSilent;
    const char* kitSaid;
};

class HighRefusedTest : public OutputTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(HighRefusedTest, IsOneLineAndChangesNothing) {
    const RefusedCase c = GetParam();
    if (c.kitSilent && ::access(SilentRealtimeKit::kBusDaemon, X_OK) != 0) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    ::setenv("DRELVIX_OUTPUT", "null", 1);
    EXPECT_EXIT(
        {
            // Objects end before the exit, the bus among them.
            const int realtime = [&] {
                std::optional<SilentRealtimeKit> kit;
                std::string address = "unix:path=/nonexistent/system_bus_socket";
                if (c.kitSilent) {
                    address = kit.emplace(dir).address();
                }
                dropRealtimeRights();
                ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
                const auto start = std::chrono::steady_clock::now();
                InitPrimary(1);
                SetHigh(1);
                prepare();
                SetHigh(1);
                // A hang, not a speed: the bus's own time-out is 25 s.
                const bool soon = std::chrono::steady_clock::now() - start < 5s;
                PlayBuf(1, 0);
                while (PosCurrentPlay(1) != -1) {
                    std::this_thread::sleep_for(1ms);
                }
                return soon ? realtimeThreads() : 100;
            }();
            std::exit(realtime);
        },
        ::testing::ExitedWithCode(0),
        std::string("^drelvix: real-time scheduling refused \\(Operation not permitted\\), and ") +
            c.kitSaid + ": the output keeps its normal priority\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Kits, HighRefusedTest,
    ::testing::Values(RefusedCase{"NotThere", false,
                                  "RealtimeKit is not reachable \\(No such file or directory\\)"},
                      RefusedCase{"NotAnswering", true, "RealtimeKit did not answer within 1 s"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace plenx::test
