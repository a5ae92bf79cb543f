/*
 * Looks up which outputs exist right now and turns the name asked for into one way of playing plus
 * one full name. find() fills an Outputs, asking PipeWire, then the pulse protocol, then
 * PortAudio, and choose() matches the name against that same result, so both see one state of the
 * system. An unmatched name ends in the default, not in an error.
 */
#include "drelvix/output/OutputChoice.h"

#include "drelvix/output/DeviceOutput.h"
#include "drelvix/output/PipeWireOutput.h"
#include "drelvix/output/PulseOutput.h"
#include "drelvix/shared/ErrorLine.h"

namespace drelvix {

namespace {

std::optional<std::string> firstContaining(const std::vector<std::string>& names,
                                           const std::string& part) {
    for (const auto& name : names) {
        if (name.find(part) != std::string::npos) {
            return name;
        }
    }
    return std::nullopt;
}

} // namespace

OutputChoice::Outputs OutputChoice::find(bool withDevices, bool onlyPipeWire,
                                         std::chrono::steady_clock::time_point deadline) {
    Outputs outputs;
    outputs.server = Via::PipeWire;
    outputs.sinks = PipeWireOutput::sinks(deadline, outputs.serverSilent);
    if (onlyPipeWire) {
        return outputs;
    }
    // No sinks and a late answer differ: with `serverSilent` set, the sinks are missing only
    // because time ran out, so neither the pulse protocol nor PortAudio is tried.
    if (!outputs.sinks && !outputs.serverSilent) {
        outputs.server = Via::Pulse;
        outputs.sinks = PulseConnection::sinks(deadline, outputs.serverSilent);
    }
    if (!outputs.serverSilent && (withDevices || !outputs.sinks)) {
        outputs.devices = DeviceOutput::names();
    }
    return outputs;
}

std::vector<std::string> OutputChoice::names(const Outputs& outputs) {
    std::vector<std::string> all = outputs.sinks.value_or(std::vector<std::string>{});
    all.insert(all.end(), outputs.devices.begin(), outputs.devices.end());
    return all;
}

OutputChoice OutputChoice::choose(const Outputs& outputs, const std::string& wanted) {
    const Via fallback = outputs.sinks ? outputs.server : Via::PortAudio;
    if (wanted.empty()) {
        return {fallback, {}};
    }
    if (outputs.sinks) {
        // Sinks are searched before devices, and the first name containing the text wins: "usb"
        // picks "a.usb-1" from "a.pci", "a.usb-1", "a.usb-2".
        if (auto sink = firstContaining(*outputs.sinks, wanted)) {
            return {outputs.server, *sink};
        }
    }
    if (auto device = firstContaining(outputs.devices, wanted)) {
        return {Via::PortAudio, *device};
    }
    std::string list;
    for (const auto& name : names(outputs)) {
        list += (list.empty() ? "" : ", ") + escapeControlBytes(name);
    }
    writeErrorLine("no output named \"" + escapeControlBytes(wanted) +
                   "\" (outputs: " + (list.empty() ? "none" : list) + "), using the default");
    return {fallback, {}};
}

} // namespace drelvix
