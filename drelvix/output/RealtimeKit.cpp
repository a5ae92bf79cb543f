#include "drelvix/output/RealtimeKit.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sys/resource.h>

namespace drelvix {

namespace {

constexpr const char* kService = "org.freedesktop.RealtimeKit1";
constexpr const char* kPath = "/org/freedesktop/RealtimeKit1";
// RealtimeKit grants only to a process that bounds its real-time CPU time;
// its default ceiling is 200 ms.
constexpr rlim_t kRealtimeBudgetUs = 200000;

struct Bus {
    sd_bus* bus = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Bus() {
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(bus);
    }
    std::string why(int result) const {
        return sd_bus_error_is_set(&error) != 0 ? error.message : std::strerror(-result);
    }
};

} // namespace

std::string askRealtimeKit(pid_t thread, int priority) {
    Bus bus;
    int result = sd_bus_open_system(&bus.bus);
    if (result < 0) {
        return "RealtimeKit is not reachable (" + bus.why(result) + ")";
    }
    std::int32_t ceiling = 0;
    result = sd_bus_get_property_trivial(bus.bus, kService, kPath, kService, "MaxRealtimePriority",
                                         &bus.error, 'i', &ceiling);
    if (result < 0) {
        return "RealtimeKit is not reachable (" + bus.why(result) + ")";
    }
    rlimit budget{};
    if (::getrlimit(RLIMIT_RTTIME, &budget) == 0 &&
        (budget.rlim_max == RLIM_INFINITY || budget.rlim_max > kRealtimeBudgetUs)) {
        budget.rlim_cur = budget.rlim_max = kRealtimeBudgetUs;
        ::setrlimit(RLIMIT_RTTIME, &budget);
    }
    const auto granted = static_cast<std::uint32_t>(std::clamp(priority, 1, std::max(ceiling, 1)));
    result =
        sd_bus_call_method(bus.bus, kService, kPath, kService, "MakeThreadRealtime", &bus.error,
                           nullptr, "tu", static_cast<std::uint64_t>(thread), granted);
    if (result < 0) {
        return "RealtimeKit refused (" + bus.why(result) + ")";
    }
    return {};
}

} // namespace drelvix
