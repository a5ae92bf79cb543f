/*
 * Checks how the output setting and the latency setting are read from their text. Each has a table
 * of values, run with standard error captured, that pairs the parsed result with whether a
 * complaint was printed. A refused value must both complain and fall back, to the default device
 * or to a latency of 0.
 */
#include "drelvix/output/OutputSetting.h"

#include <gtest/gtest.h>

namespace drelvix {
namespace {

using Kind = OutputSetting::Kind;

struct SettingCase {
    // Null stands for a variable that is not set.
    const char* value;
    Kind kind;
    // What follows the prefix: a file for "wav:", a device's name for "device:".
    const char* path;
    bool complains;
    // Has a default so that only the "pipewire" row needs to give it.
    bool onlyPipeWire = false;
};

class OutputSettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(OutputSettingTest, ParsesTheVariable) {
    const SettingCase c = GetParam();
    ::testing::internal::CaptureStderr();
    const OutputSetting setting = OutputSetting::parse(c.value);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(setting.kind, c.kind);
    EXPECT_EQ(setting.path, c.path);
    EXPECT_EQ(setting.onlyPipeWire, c.onlyPipeWire);
    // Only whether something was said is checked, not its wording; the text is shown if the check
    // fails.
    EXPECT_EQ(!said.empty(), c.complains) << said;
}

// An empty value quietly means the default device, but a prefix with nothing after it is refused.
// "Null" is refused too, as capitals count, and the space in the wav path must survive.
INSTANTIATE_TEST_SUITE_P(
    Values, OutputSettingTest,
    ::testing::Values(
        SettingCase{nullptr, Kind::Device, "", false}, SettingCase{"", Kind::Device, "", false},
        SettingCase{"default", Kind::Device, "", false}, SettingCase{"null", Kind::Null, "", false},
        SettingCase{"wav:/tmp/a b.wav", Kind::Wav, "/tmp/a b.wav", false},
        SettingCase{"device:USB", Kind::Device, "USB", false},
        SettingCase{"device:", Kind::Device, "", true}, SettingCase{"wav:", Kind::Device, "", true},
        SettingCase{"Null", Kind::Device, "", true}, SettingCase{"pulse", Kind::Device, "", true},
        SettingCase{"pipewire", Kind::Device, "", false, true}));

struct LatencyCase {
    const char* value;
    // 0 both when nothing was set and when the value was refused; `complains` tells the two apart.
    int ms;
    bool complains;
};

class LatencySettingTest : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LatencySettingTest, ParsesTheVariable) {
    const LatencyCase c = GetParam();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(OutputSetting::parseLatency(c.value), c.ms);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!said.empty(), c.complains);
    // A refused value names the range it must be in.
    EXPECT_EQ(said.find("milliseconds from 1 to 2000") != std::string::npos, c.complains) << said;
}

// The whole text must be a number in range: "12ms" is not read as 12, and "99999" gives 0 rather
// than being cut to 2000.
INSTANTIATE_TEST_SUITE_P(Values, LatencySettingTest,
                         ::testing::Values(LatencyCase{nullptr, 0, false},
                                           LatencyCase{"", 0, false}, LatencyCase{"5", 5, false},
                                           LatencyCase{"40", 40, false}, LatencyCase{"0", 0, true},
                                           LatencyCase{"-3", 0, true}, LatencyCase{"12ms", 0, true},
                                           LatencyCase{"99999", 0, true}));

} // namespace
} // namespace drelvix
