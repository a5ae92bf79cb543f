/*
 * Turns OSC paths and arguments into requests with parseRemoteRequest and compares the outcome
 * with a one-line text. Both tables go through shown, so accepted messages and refusals are
 * checked by the same string comparison, a refusal being told apart by its "error: " prefix. The
 * first table pins down how numbers are scaled and clamped, the second how refusals are worded.
 */
#include "server/RemoteRequest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace plenx::server {
namespace {

// The type tag is kept apart from the value: an 'i' or 'h' argument still carries its number as a
// double, so a row can vary the tag alone.
OscArg number(double value, char type = 'f') {
    return {type, value, {}};
}
OscArg text(const std::string& value) {
    return {'s', 0, value};
}

// What a request does, in one line, so that a table can say it.
std::string shown(const ParsedRequest& parsed) {
    // An empty request marks a refusal. It has to be tested first, because the code below
    // dereferences the optional.
    if (!parsed.request) {
        return "error: " + parsed.error;
    }
    const RemoteRequest& r = *parsed.request;
    // Slots are printed as the request holds them, counted from 0: /plenx/slot/8 shows as "slot
    // 7". The rows whose address names no slot expect -1.
    const std::string slot = " slot " + std::to_string(r.slot);
    switch (r.action) {
    case RemoteAction::Go:
        // The file part is added only when one is present, so the expected text "go slot 0" also
        // proves that no file was set.
        return "go" + slot + (r.file ? " file " + *r.file : "");
    case RemoteAction::Command:
        return "item " + std::to_string(r.item) + slot;
    case RemoteAction::Value:
        return std::string(r.keyword) + " " + std::to_string(r.value) + slot;
    case RemoteAction::Select:
        return "select" + slot;
    case RemoteAction::Panic:
        return "panic";
    case RemoteAction::Subscribe:
        return "subscribe " + std::to_string(r.value);
    }
    // Reached only for an action outside the cases above. No row expects an empty text, so such a
    // request fails its comparison.
    return {};
}

struct Case {
    const char* path;
    std::vector<OscArg> args;
    const char* expected;
};

TEST(RemoteRequestTest, TheAddressSpaceNamesTheWindowsOwnActions) {
    // Volume is negated and multiplied by 100, then held within 0 to 10000: -6 gives 600, 3 gives
    // 0 and -200 gives 10000. Balance is multiplied by 10000, so -0.5 gives -5000, while 4 stops
    // at 10000. A frequency of 10 is raised to 100.
    const Case cases[] = {
        {"/plenx/slot/1/go", {}, "go slot 0"},
        {"/plenx/slot/8/go", {text("tone.wav")}, "go slot 7 file tone.wav"},
        {"/plenx/slot/2/stop", {}, "item 5 slot 1"},
        {"/plenx/slot/2/play", {}, "item 4 slot 1"},
        {"/plenx/slot/2/prepare", {}, "item 3 slot 1"},
        {"/plenx/slot/2/destroy", {}, "item 6 slot 1"},
        {"/plenx/slot/3/volume", {number(-6)}, "VOLUME 600 slot 2"},
        {"/plenx/slot/3/volume", {number(3, 'i')}, "VOLUME 0 slot 2"},
        {"/plenx/slot/3/volume", {number(-200, 'd')}, "VOLUME 10000 slot 2"},
        {"/plenx/slot/3/balance", {number(-0.5)}, "BALANCO -5000 slot 2"},
        {"/plenx/slot/3/balance", {number(4, 'h')}, "BALANCO 10000 slot 2"},
        {"/plenx/slot/3/frequency", {number(48000, 'i')}, "FREQUEN 48000 slot 2"},
        {"/plenx/slot/3/frequency", {number(10)}, "FREQUEN 100 slot 2"},
        {"/plenx/slot/3/fade", {number(1500, 'i')}, "FADEOUT 1500 slot 2"},
        {"/plenx/select", {number(4, 'i')}, "select slot 3"},
        {"/plenx/go", {}, "go slot -1"},
        {"/plenx/go", {text("a.wav")}, "go slot -1 file a.wav"},
        {"/plenx/stop", {}, "item 5 slot -1"},
        {"/plenx/panic", {}, "panic"},
        {"/plenx/subscribe", {}, "subscribe 0"},
        {"/plenx/subscribe", {number(9000, 'i')}, "subscribe 9000"},
    };
    for (const Case& c : cases) {
        // The rows share one assertion, so the path is added to the message to tell which of them
        // failed.
        EXPECT_EQ(shown(parseRemoteRequest(c.path, c.args)), c.expected) << c.path;
    }
}

TEST(RemoteRequestTest, BadMessagesAreRefusedWithTheReason) {
    // Refusals quote the type tags after a comma, which leaves a bare "," when there are no
    // arguments. Numbers appear with six decimals, as in 9.000000. Unlike volume, an out-of-range
    // select, fade or subscribe value is refused, not clamped.
    const Case cases[] = {
        {"/plenx/slot/1/jump", {}, "error: unknown address /plenx/slot/1/jump"},
        {"/other/go", {}, "error: unknown address /other/go"},
        {"/plenx/", {}, "error: unknown address /plenx/"},
        {"/plenx/slot/9/go", {}, "error: no slot '9' (1-8) in /plenx/slot/9/go"},
        {"/plenx/slot/0/go", {}, "error: no slot '0' (1-8) in /plenx/slot/0/go"},
        {"/plenx/slot/12/go", {}, "error: no slot '12' (1-8) in /plenx/slot/12/go"},
        {"/plenx/slot/1", {}, "error: no slot '1' (1-8) in /plenx/slot/1"},
        {"/plenx/slot/1/go",
         {number(1, 'i')},
         "error: /plenx/slot/1/go takes no argument or a file name, not ,i"},
        {"/plenx/slot/1/volume",
         {text("loud")},
         "error: /plenx/slot/1/volume takes one number, not ,s"},
        {"/plenx/slot/1/volume", {}, "error: /plenx/slot/1/volume takes one number, not ,"},
        {"/plenx/slot/1/stop",
         {number(1, 'i')},
         "error: /plenx/slot/1/stop takes no arguments, not ,i"},
        {"/plenx/slot/1/volume",
         {{'T', 0, {}}},
         "error: /plenx/slot/1/volume takes one number, not ,T"},
        {"/plenx/slot/1/volume",
         {number(std::nan(""))},
         "error: /plenx/slot/1/volume: not a finite number"},
        {"/plenx/select", {number(9, 'i')}, "error: /plenx/select: 9.000000 is outside 1-8"},
        {"/plenx/select", {number(1.5)}, "error: /plenx/select: 1.500000 is outside 1-8"},
        {"/plenx/slot/1/fade",
         {number(0)},
         "error: /plenx/slot/1/fade: 0.000000 is outside 1-60000 ms"},
        {"/plenx/subscribe",
         {number(70000, 'i')},
         "error: /plenx/subscribe: 70000.000000 is outside 1-65535"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shown(parseRemoteRequest(c.path, c.args)), c.expected) << c.path;
    }
}

} // namespace
} // namespace plenx::server
