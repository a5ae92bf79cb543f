#include "drelvix/output/RealtimeKit.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

namespace drelvix {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";
// RealtimeKit grants only to a process that bounds its real-time CPU time;
// its default ceiling is 200 ms.
constexpr rlim_t kRealtimeBudgetUs = 200000;
// The whole request, every round trip of it: SetHigh waits for it, and the
// bus's own default is 25 s.
constexpr auto kAnswerWithin = std::chrono::seconds(1);
constexpr const char* kNoAnswer = "RealtimeKit did not answer within 1 s";

// A broker that let one request run out would hold every later one as long.
std::atomic<bool> gaveUp{false};

struct Bus {
    sd_bus* bus = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const Clock::time_point deadline = Clock::now() + kAnswerWithin;

    ~Bus() {
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
    }
    // The next call may wait only for what is left of the time (0 would be
    // the default).
    void boundNextCall() const {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        sd_bus_set_method_call_timeout(
            bus, static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 1)));
    }
    bool ranOut(int result) const { return result == -ETIMEDOUT || Clock::now() >= deadline; }
    std::string why(int result) const {
        return sd_bus_error_is_set(&error) != 0 ? error.message : std::strerror(-result);
    }
    // The system bus as sd_bus_open_system finds it, its greeting bounded too.
    int open() {
        const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        int result = sd_bus_new(&bus);
        if (result >= 0) {
            result = sd_bus_set_address(bus, address != nullptr ? address : kDefaultSystemBus);
        }
        if (result >= 0) {
            result = sd_bus_set_bus_client(bus, 1);
        }
        if (result >= 0) {
            boundNextCall();
            result = sd_bus_start(bus);
        }
        return result;
    }
};

} // namespace

std::string askRealtimeKit(pid_t thread, int priority) {
    if (gaveUp.load()) {
        return kNoAnswer;
    }
    Bus bus;
    const auto failed = [&bus](int result, const char* what) {
        if (bus.ranOut(result)) {
            gaveUp.store(true);
            return std::string(kNoAnswer);
        }
        return std::string(what) + " (" + bus.why(result) + ")";
    };
    int result = bus.open();
    if (result < 0) {
        return failed(result, "RealtimeKit is not reachable");
    }
    std::int32_t ceiling = 0;
    bus.boundNextCall();
    result = sd_bus_get_property_trivial(bus.bus, kService, kPath, kService, "MaxRealtimePriority",
                                         &bus.error, 'i', &ceiling);
    if (result < 0) {
        return failed(result, "RealtimeKit is not reachable");
    }
    rlimit budget{};
    if (::getrlimit(RLIMIT_RTTIME, &budget) == 0 &&
        (budget.rlim_max == RLIM_INFINITY || budget.rlim_max > kRealtimeBudgetUs)) {
        budget.rlim_cur = budget.rlim_max = kRealtimeBudgetUs;
        ::setrlimit(RLIMIT_RTTIME, &budget);
    }
    const auto granted = static_cast<std::uint32_t>(std::clamp(priority, 1, std::max(ceiling, 1)));
    bus.boundNextCall();
    result =
        sd_bus_call_method(bus.bus, kService, kPath, kService, "MakeThreadRealtime", &bus.error,
                           nullptr, "tu", static_cast<std::uint64_t>(thread), granted);
    if (result < 0) {
        return failed(result, "RealtimeKit refused");
    }
    return {};
}

} // namespace drelvix
