#include "drelvix/OutputSetting.h"

#include <gtest/gtest.h>

namespace drelvix {
namespace {

using Kind = OutputSetting::Kind;

struct SettingCase {
    const char* value;
    Kind kind;
    const char* path;
    bool complains;
};

class OutputSettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(OutputSettingTest, ParsesTheVariable) {
    const SettingCase c = GetParam();
    ::testing::internal::CaptureStderr();
    const OutputSetting setting = OutputSetting::parse(c.value);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(setting.kind, c.kind);
    EXPECT_EQ(setting.path, c.path);
    EXPECT_EQ(!said.empty(), c.complains) << said;
}

INSTANTIATE_TEST_SUITE_P(Values, OutputSettingTest,
                         ::testing::Values(SettingCase{nullptr, Kind::Device, "", false},
                                           SettingCase{"", Kind::Device, "", false},
                                           SettingCase{"default", Kind::Device, "", false},
                                           SettingCase{"null", Kind::Null, "", false},
                                           SettingCase{"wav:/tmp/a b.wav", Kind::Wav,
                                                       "/tmp/a b.wav", false},
                                           SettingCase{"wav:", Kind::Device, "", true},
                                           SettingCase{"Null", Kind::Device, "", true},
                                           SettingCase{"pulse", Kind::Device, "", true}));

} // namespace
} // namespace drelvix
