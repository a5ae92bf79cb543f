/*
 * Turns a message path and its arguments into a RemoteRequest or an error text, keeping no state
 * between calls. parseRemoteRequest splits the path into an optional slot and a name, finds the
 * row of kRoutes that matches both, and checks the count and types of the arguments. build then
 * checks the values and fills the request. The table decides which addresses exist, and the label
 * of a Command row must also stand in CommandPanel::kCommands, because panelItem looks it up
 * there.
 */
#include "server/RemoteRequest.h"

#include "server/CommandPanel.h"
#include "server/Texts.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plenx::server {

namespace {

constexpr std::string_view kRoot = "/plenx/";
constexpr std::string_view kSlotRoot = "/plenx/slot/";
constexpr double kMaxFadeMs = 60000;

// The shape of arguments a route accepts. argumentsFit tests it, argsText words it for the error,
// and build picks its conversion by it, so a new kind needs a case in all three.
enum class Args { None, OptionalFile, Number, OptionalPort, SlotNumber };

// One address. perSlot tells /plenx/slot/{n}/name from /plenx/name, and map is set just for Number
// routes, where build calls it without a null test.
struct Route {
    const char* name;
    bool perSlot;
    Args args;
    RemoteAction action;
    const char* label; // the panel item or the frame keyword
    std::int32_t (*map)(double);
};

// build has already limited ms to 1-60000, so the rounded value fits; 1500.4 gives 1500.
std::int32_t fadeValue(double ms) {
    return static_cast<std::int32_t>(std::lround(ms));
}

// "go" and "stop" stand here twice, once per slot and once for the selected slot; perSlot keeps
// them apart.
constexpr Route kRoutes[] = {
    {"go", true, Args::OptionalFile, RemoteAction::Go, "", nullptr},
    {"stop", true, Args::None, RemoteAction::Command, "STOP", nullptr},
    {"play", true, Args::None, RemoteAction::Command, "PLAY", nullptr},
    {"prepare", true, Args::None, RemoteAction::Command, "PREPARE", nullptr},
    {"destroy", true, Args::None, RemoteAction::Command, "DESTROY", nullptr},
    {"volume", true, Args::Number, RemoteAction::Value, "VOLUME", volumeValue},
    {"balance", true, Args::Number, RemoteAction::Value, "BALANCO", balanceValue},
    {"frequency", true, Args::Number, RemoteAction::Value, "FREQUEN", frequencyValue},
    {"fade", true, Args::Number, RemoteAction::Value, "FADEOUT", fadeValue},
    {"select", false, Args::SlotNumber, RemoteAction::Select, "", nullptr},
    {"go", false, Args::OptionalFile, RemoteAction::Go, "", nullptr},
    {"stop", false, Args::None, RemoteAction::Command, "STOP", nullptr},
    {"panic", false, Args::None, RemoteAction::Panic, "", nullptr},
    {"subscribe", false, Args::OptionalPort, RemoteAction::Subscribe, "", nullptr},
};

const char* argsText(Args args) {
    switch (args) {
    case Args::None:
        return "no arguments";
    case Args::OptionalFile:
        return "no argument or a file name";
    case Args::Number:
        return "one number";
    case Args::OptionalPort:
        return "no argument or a port number";
    case Args::SlotNumber:
        return "a slot number 1-8";
    }
    return "";
}

bool isNumber(const OscArg& arg) {
    return std::strchr("ihfd", arg.type) != nullptr;
}
bool isText(const OscArg& arg) {
    return arg.type == 's' || arg.type == 'S';
}

// Writes the types as an OSC type tag string for the error text: an int and a string give ",is",
// no arguments give ",".
std::string typeTags(const std::vector<OscArg>& args) {
    std::string tags = ",";
    for (const OscArg& arg : args) {
        tags.push_back(arg.type);
    }
    return tags;
}

// The label's position in kCommands, which becomes the request's item. A label not found there
// would give the position past the last command, so the route labels must match kCommands letter
// for letter.
int panelItem(const char* label) {
    const auto& commands = CommandPanel::kCommands;
    const auto found = std::find_if(commands.begin(), commands.end(), [&](const auto& command) {
        return std::strcmp(command.label, label) == 0;
    });
    return static_cast<int>(found - commands.begin());
}

// Looks at count and types alone; ranges are left to build, which relies on this having passed
// before it reads args[0].
bool argumentsFit(Args kind, const std::vector<OscArg>& args) {
    switch (kind) {
    case Args::None:
        return args.empty();
    case Args::OptionalFile:
        return args.empty() || (args.size() == 1 && isText(args[0]));
    case Args::OptionalPort:
        return args.empty() || (args.size() == 1 && isNumber(args[0]));
    case Args::Number:
    case Args::SlotNumber:
        return args.size() == 1 && isNumber(args[0]);
    }
    return false;
}

// The route's request; the error when a value is out of its range.
ParsedRequest build(const Route& route, std::int32_t slot, const std::vector<OscArg>& args,
                    std::string_view path) {
    RemoteRequest request;
    request.action = route.action;
    request.slot = slot;
    // A missing or textual argument counts as 0, which keeps the finite test below harmless for
    // routes without a number.
    const double number = !args.empty() && isNumber(args[0]) ? args[0].number : 0;
    // Must come before the conversions: NaN would slip through comparisons and has no integer
    // value.
    if (!std::isfinite(number)) {
        return {std::nullopt, std::string(path) + ": not a finite number"};
    }
    const auto outOfRange = [&](const char* range) {
        return ParsedRequest{std::nullopt, std::string(path) + ": " + std::to_string(number) +
                                               " is outside " + range};
    };
    switch (route.args) {
    case Args::OptionalFile:
        if (!args.empty()) {
            request.file = args[0].text;
        }
        break;
    case Args::Number:
        // A fade outside the range is refused, whereas the other Number routes limit their value
        // in map. The test is on the raw number, so 0.6 is refused although it would round to 1.
        if (route.map == fadeValue && (number < 1 || number > kMaxFadeMs)) {
            return outOfRange("1-60000 ms");
        }
        request.keyword = route.label;
        request.value = route.map(number);
        break;
    case Args::SlotNumber:
        // Fractions are refused, not rounded. Slot 3 in the message becomes index 2 in the
        // request.
        if (number != std::floor(number) || number < 1 || number > kSlots) {
            return outOfRange("1-8");
        }
        request.slot = static_cast<std::int32_t>(number) - 1;
        break;
    case Args::OptionalPort:
        // Without an argument number is 0, which passes and asks for the sender's own port.
        if (number != std::floor(number) || number < 0 || number > 65535) {
            return outOfRange("1-65535");
        }
        request.value = static_cast<std::int32_t>(number);
        break;
    case Args::None:
        break;
    }
    if (route.action == RemoteAction::Command) {
        request.item = panelItem(route.label);
    }
    return {request, {}};
}

} // namespace

ParsedRequest parseRemoteRequest(std::string_view path, const std::vector<OscArg>& args) {
    std::int32_t slot = -1;
    std::string_view name;
    // The longer prefix has to be tested first, as a slot path also starts with kRoot.
    if (path.starts_with(kSlotRoot)) {
        const std::string_view rest = path.substr(kSlotRoot.size());
        const auto slash = rest.find('/');
        const std::string_view number = rest.substr(0, slash);
        // Exactly one digit is taken, so "10" and "01" are refused, and so is a path that ends
        // after the number. "/plenx/slot/3/go" gives slot 2 and the name "go".
        if (slash == std::string_view::npos || number.size() != 1 || number[0] < '1' ||
            number[0] > '0' + kSlots) {
            return {std::nullopt,
                    "no slot '" + std::string(number) + "' (1-8) in " + std::string(path)};
        }
        slot = number[0] - '1';
        name = rest.substr(slash + 1);
    } else if (path.starts_with(kRoot)) {
        name = path.substr(kRoot.size());
    }
    // A path under neither root leaves name empty, matches no row and ends as an unknown address.
    for (const Route& route : kRoutes) {
        if (route.perSlot != (slot >= 0) || name != route.name) {
            continue;
        }
        // Wrong arguments end the search at once, so the sender is told what the address takes
        // instead of that it is unknown.
        if (!argumentsFit(route.args, args)) {
            return {std::nullopt, std::string(path) + " takes " + argsText(route.args) + ", not " +
                                      typeTags(args)};
        }
        return build(route, slot, args, path);
    }
    return {std::nullopt, "unknown address " + std::string(path)};
}

// Attenuation is the negated gain: -6 dB gives 600, 3 dB gives 0, and -100 dB or less gives 10000.
// Limiting before rounding keeps the result within an int32.
std::int32_t volumeValue(double dB) {
    return static_cast<std::int32_t>(std::lround(std::clamp(-dB * 100, 0.0, 10000.0)));
}

// Scales after limiting: 0.5 gives 5000, and -3 gives -10000.
std::int32_t balanceValue(double balance) {
    return static_cast<std::int32_t>(std::lround(std::clamp(balance, -1.0, 1.0) * 10000));
}

std::int32_t frequencyValue(double hz) {
    return static_cast<std::int32_t>(std::lround(std::clamp(hz, 100.0, 100000.0)));
}

} // namespace plenx::server
