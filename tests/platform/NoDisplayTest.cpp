/*
 * Runs runOffscreenWithoutDisplay under several settings of three environment variables and checks
 * its result, the platform it leaves behind and its message on standard error.
 */
#include "platform/NoDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace plenx {
namespace {

// A null pointer stands for an unset variable, which differs from one set to an empty string.
struct Environment {
    const char* display;
    const char* wayland;
    const char* platform;
    bool offscreen; // chosen by the call
};

void put(const char* name, const char* value) {
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

TEST(NoDisplay, ChoosesOffscreenOnlyWithoutDisplayOrChosenPlatform) {
    // Empty display variables count as no display, and a platform that is already chosen wins even
    // without one.
    const Environment cases[] = {
        {nullptr, nullptr, nullptr, true},    {"", "", nullptr, true},
        {":0", nullptr, nullptr, false},      {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "minimal", false}, {":0", nullptr, "xcb", false},
    };
    for (const auto& c : cases) {
        put("DISPLAY", c.display);
        put("WAYLAND_DISPLAY", c.wayland);
        put("QT_QPA_PLATFORM", c.platform);
        // Capturing starts just before the call and ends just after it, so the text compared is
        // the call's own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(runOffscreenWithoutDisplay(), c.offscreen);
        const std::string err = testing::internal::GetCapturedStderr();
        const char* platform = std::getenv("QT_QPA_PLATFORM");
        if (c.offscreen) {
            EXPECT_STREQ(platform, "offscreen");
            EXPECT_EQ(err, "Sound Plenx: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                           "running offscreen\n");
        } else {
            // Null is turned into an empty string on both sides, because std::string cannot be
            // built from a null pointer.
            EXPECT_EQ(platform == nullptr ? std::string() : platform,
                      c.platform == nullptr ? "" : c.platform);
            EXPECT_EQ(err, "");
        }
    }
    // The other tests of this program run offscreen, as the test environment says.
    put("DISPLAY", nullptr);
    put("WAYLAND_DISPLAY", nullptr);
    put("QT_QPA_PLATFORM", "offscreen");
}

} // namespace
} // namespace plenx
