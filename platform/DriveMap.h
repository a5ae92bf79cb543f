// Drive letters of the console's fixed Windows-form paths, mapped to folders.
#pragma once

#include <string>
#include <string_view>

namespace plenx {

// Drive C: is $PLENX_DRIVE_C, or the user's home folder when it is unset.
std::string driveCFolder();

// "c:\PlenxDemo\nice.bat" -> "$PLENX_DRIVE_C/PlenxDemo/nice.bat". Only drive C:
// ("c:" or "C:") is mapped; "\" becomes "/"; names keep their case.
std::string mapWindowsPath(std::string_view path);

} // namespace plenx
