/*
 * Runs `playsNowhere` over a table of sinks, each row giving the sink's name, what made it and the
 * output asked for. Sound is held to go nowhere when the sink is `auto_null`, or when a null sink
 * made it and the text asked for is not its name.
 */
#include "drelvix/output/Nowhere.h"

#include <gtest/gtest.h>

namespace drelvix {
namespace {

struct NowhereCase {
    const char* sink;
    const char* madeBy;
    const char* asked;
    bool nowhere;
};

// GoogleTest finds this through the argument's namespace and prints a failed case with it, rather
// than as the raw bytes of the struct.
void PrintTo(const NowhereCase& c, std::ostream* out) {
    *out << c.sink << " by " << c.madeBy << ", asked \"" << c.asked << "\"";
}

class NowhereTest : public ::testing::TestWithParam<NowhereCase> {};

TEST_P(NowhereTest, OnlyTheStandInAndNullSinksNobodyAskedForPlayNowhere) {
    const NowhereCase c = GetParam();
    EXPECT_EQ(playsNowhere(c.sink, c.madeBy, c.asked), c.nowhere)
        << c.sink << " made by " << c.madeBy << ", asked " << c.asked;
}

// With "PipeWire" as maker, the name `auto_null` alone decides. Asking for "out" does not excuse
// the sink "other", while asking for "other" does.
INSTANTIATE_TEST_SUITE_P(
    Sinks, NowhereTest,
    ::testing::Values(
        // The session's stand-in, on PulseAudio and on PipeWire, asked for or not.
        NowhereCase{"auto_null", "module-null-sink.c", "", true},
        NowhereCase{"auto_null", "PipeWire", "", true},
        NowhereCase{"auto_null", "module-null-sink.c", "auto_null", true},
        // A null sink: nowhere unless device:NAME chose it.
        NowhereCase{"other", "module-null-sink.c", "", true},
        NowhereCase{"other", "support.null-audio-sink", "out", true},
        NowhereCase{"other", "support.null-audio-sink", "other", false},
        NowhereCase{"other", "module-null-sink.c", "other", false},
        // Sound cards and other sinks play.
        NowhereCase{"alsa_output.pci-analog", "module-alsa-card.c", "", false},
        NowhereCase{"alsa_output.usb-Studio", "api.alsa.pcm.sink", "", false},
        NowhereCase{"bluez_output.headset", "module-bluez5-device.c", "", false},
        NowhereCase{"alsa_output.pci-analog", "", "", false}));

} // namespace
} // namespace drelvix
