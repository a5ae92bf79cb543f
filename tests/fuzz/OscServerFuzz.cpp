// The console's OSC message handling over raw packets, as liblo reads them
// from a socket: whatever arrives, the server goes on, and every request it
// hands over is one the console can carry out (a slot of the eight or the
// selected one, a panel item, a slider value within its slider's range).
#include "server/OscServer.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstring>

namespace {

using plenx::server::RemoteAction;
using plenx::server::RemoteRequest;

bool within(const RemoteRequest& r) {
    const struct {
        const char* keyword;
        std::int32_t low, high;
    } ranges[] = {{"VOLUME", 0, 10000},
                  {"BALANCO", -10000, 10000},
                  {"FREQUEN", 100, 100000},
                  {"FADEOUT", 1, 60000}};
    for (const auto& range : ranges) {
        if (std::strcmp(r.keyword, range.keyword) == 0) {
            return r.value >= range.low && r.value <= range.high;
        }
    }
    return false;
}

void check(const RemoteRequest& r) {
    FUZZ_CHECK(r.slot >= -1 && r.slot < 8);
    FUZZ_CHECK(!r.file || r.action == RemoteAction::Go);
    switch (r.action) {
    case RemoteAction::Command:
        FUZZ_CHECK(r.item >= 3 && r.item <= 6);
        break;
    case RemoteAction::Value:
        FUZZ_CHECK(within(r));
        break;
    case RemoteAction::Select:
        FUZZ_CHECK(r.slot >= 0);
        break;
    case RemoteAction::Subscribe:
        FUZZ_CHECK(r.value >= 0 && r.value <= 65535);
        break;
    default:
        break;
    }
}

plenx::server::OscServer& server() {
    static plenx::server::OscServer instance(
        plenx::server::OscEndpoint{"127.0.0.1", 0}, "2001:db8::/32",
        [](const plenx::server::OscServer::Sender&, const RemoteRequest& r) { check(r); },
        [](const std::string& line) { FUZZ_CHECK(!line.empty()); });
    return instance;
}

} // namespace

// The first byte picks the sender: one outside the allowed networks, or a
// new one inside them each time, so that the rate limit lets every packet in.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static unsigned next = 0;
    char inside[32];
    std::snprintf(inside, sizeof inside, "2001:db8::%x", ++next % 0x10000);
    const plenx::server::OscServer::Sender sender{data[0] % 4 == 3 ? "203.0.113.1" : inside, 0,
                                                  true};
    server().dispatch(sender, data + 1, size - 1);
    return 0;
}
