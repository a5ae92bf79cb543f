/*
 * Checks how Windows paths on drive C become native ones: the folder comes from PLENX_DRIVE_C or,
 * when that is unset, from HOME, so each group of expectations sets the environment first.
 */
#include "platform/DriveMap.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace plenx {
namespace {

TEST(DriveMap, MapsDriveCToItsFolder) {
    ::setenv("PLENX_DRIVE_C", "/srv/drive-c/", 1);
    EXPECT_EQ(mapWindowsPath("c:\\PlenxDemo\\nice.bat"), "/srv/drive-c/PlenxDemo/nice.bat");
    EXPECT_EQ(mapWindowsPath("C:\\"), "/srv/drive-c/");
    EXPECT_EQ(mapWindowsPath("c:\\PlenxDemo\\"), "/srv/drive-c/PlenxDemo/");
    EXPECT_EQ(mapWindowsPath("c:\\Mixed Case\\A.WAV"), "/srv/drive-c/Mixed Case/A.WAV");
    // Native paths travel unchanged.
    EXPECT_EQ(mapWindowsPath("/home/op/jingle.wav"), "/home/op/jingle.wav");

    ::setenv("PLENX_DRIVE_C", "/", 1);
    // With the root as the folder, the result keeps a single leading slash.
    EXPECT_EQ(mapWindowsPath("c:\\PlenxDemo\\x"), "/PlenxDemo/x");

    ::unsetenv("PLENX_DRIVE_C");
    ::setenv("HOME", "/home/op", 1);
    EXPECT_EQ(driveCFolder(), "/home/op");
    EXPECT_EQ(mapWindowsPath("c:\\PlenxDemo\\process.txt"), "/home/op/PlenxDemo/process.txt");
}

} // namespace
} // namespace plenx
