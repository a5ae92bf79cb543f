#include "server/Booster.h"

#include "platform/DriveMap.h"
#include "platform/Failure.h"
#include "platform/Report.h"
#include "platform/TextFile.h"
#include "server/NiceParameters.h"
#include "server/Texts.h"

#include <chrono>
#include <thread>

namespace plenx::server {

namespace {
// The shell request's text fields hold 80 characters with their terminator.
constexpr std::size_t kShellField = 79;
// The list file, or a failure that says which file and what makes it.
TextFileReader openList(const std::string& path) {
    try {
        return TextFileReader::open(path);
    } catch (const Failure& failure) {
        throw failure.withContext(path + " could not be read: process.bat next to it writes it; " +
                                  "soundplenx-setup prepares that folder");
    }
}
} // namespace

void Booster::HiSpeed(const std::string& key) {
    shell_.open(kProcessBat, " ", kDemoFolder);
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    TextFileReader list = openList(mapWindowsPath(kProcessTxt));
    while (!list.atEnd()) {
        const auto params = niceParameters(list.readLine(), key);
        if (!params) {
            continue;
        }
        // A cut parameter text could name another process: skip the line instead.
        if (params->size() > kShellField) {
            showReport(kNiceTooLong + *params);
            continue;
        }
        shell_.open(kNiceBat, *params, kDemoFolder);
    }
}

void Booster::newPlayer() {
    shell_.open(kClientExe, " ", kDemoFolder);
}

} // namespace plenx::server
