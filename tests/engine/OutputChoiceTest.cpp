/*
 * Checks which output is chosen for a wanted text, given the sound server's sinks and PortAudio's
 * devices. A table covers runs with and without a server, comparing the route, the full name and
 * the exact text on standard error; a separate test repeats the main choices with PipeWire as the
 * sinks' route.
 */
#include "drelvix/output/OutputChoice.h"

#include <gtest/gtest.h>

namespace drelvix {
namespace {

using Via = OutputChoice::Via;

// The order matters: both sinks hold "alsa_output", and the case that asks for it expects the
// first.
const std::vector<std::string> kSinks = {"alsa_output.usb-Studio", "alsa_output.pci-analog"};
const std::vector<std::string> kDevices = {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "USB Audio",
                                           "default"};

struct ChoiceCase {
    bool server; // a sound server answers
    const char* wanted;
    Via via;
    // Empty stands for the default output of that route.
    const char* name;
    const char* said;
};

class OutputChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(OutputChoiceTest, TakesTheFirstOutputWhoseNameHoldsTheWantedText) {
    const ChoiceCase c = GetParam();
    // No sinks at all, as opposed to an empty list, stands for no server answering.
    OutputChoice::Outputs outputs{std::nullopt, kDevices};
    if (c.server) {
        outputs.sinks = kSinks;
    }
    ::testing::internal::CaptureStderr();
    const OutputChoice choice = OutputChoice::choose(outputs, c.wanted);
    // Compared in full, so an empty `said` also demands that a successful choice prints nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.said);
    EXPECT_EQ(choice.via, c.via);
    EXPECT_EQ(choice.name, c.name);
}

// "hw:0" is in no sink's name, so it leads to PortAudio even with a server. "Studio" without a
// server finds nothing, since the sinks are neither searched nor listed then. The newline in
// "hdmi\n" is expected escaped, which keeps the message on one line.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputChoiceTest,
    ::testing::Values(
        ChoiceCase{true, "", Via::Pulse, "", ""}, ChoiceCase{false, "", Via::PortAudio, "", ""},
        ChoiceCase{true, "alsa_output", Via::Pulse, "alsa_output.usb-Studio", ""},
        ChoiceCase{true, "pci", Via::Pulse, "alsa_output.pci-analog", ""},
        ChoiceCase{true, "hw:0", Via::PortAudio, "HDA Intel PCH: ALC892 Analog (hw:0,0)", ""},
        ChoiceCase{false, "USB", Via::PortAudio, "USB Audio", ""},
        ChoiceCase{true, "usb", Via::Pulse, "alsa_output.usb-Studio", ""},
        ChoiceCase{false, "Studio", Via::PortAudio, "",
                   "drelvix: no output named \"Studio\" (outputs: HDA Intel PCH: ALC892 Analog "
                   "(hw:0,0), USB Audio, default), using the default\n"},
        ChoiceCase{true, "hdmi\n", Via::Pulse, "",
                   "drelvix: no output named \"hdmi\\n\" (outputs: alsa_output.usb-Studio, "
                   "alsa_output.pci-analog, HDA Intel PCH: ALC892 Analog (hw:0,0), USB Audio, "
                   "default), using the default\n"}));

// PipeWire's sinks are played natively, the default as a named one.
TEST(OutputChoicePipeWireTest, ItsSinksArePlayedThroughIt) {
    // The last value makes PipeWire the route for sinks; devices still go through PortAudio, as
    // the "hw:0" check shows.
    OutputChoice::Outputs outputs{kSinks, kDevices, false, Via::PipeWire};
    EXPECT_EQ(OutputChoice::choose(outputs, "").via, Via::PipeWire);
    const OutputChoice pci = OutputChoice::choose(outputs, "pci");
    EXPECT_EQ(pci.via, Via::PipeWire);
    EXPECT_EQ(pci.name, "alsa_output.pci-analog");
    EXPECT_EQ(OutputChoice::choose(outputs, "hw:0").via, Via::PortAudio);
}

} // namespace
} // namespace drelvix
