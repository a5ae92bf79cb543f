// The console program: the window, its listener and its engine instance.
#include "platform/HelpOption.h"
#include "platform/NoDisplay.h"
#include "server/ConsoleProgram.h"
#include "server/Texts.h"

#include <QApplication>

namespace {
constexpr const char* kUsage =
    "Usage: Server\n"
    "The Sound Plenx console: listens on TCP port 1032 for players, in the folder\n"
    "$PLENX_DRIVE_C/PlenxDemo (drive C: is the home folder when PLENX_DRIVE_C is unset).\n"
    "It takes no options; see Server(1).\n";
} // namespace

int main(int argc, char** argv) {
    if (plenx::printedHelp(argc, argv, kUsage)) {
        return 0;
    }
    plenx::runOffscreenWithoutDisplay();
    // The program reads no command line: Qt gets the program's name alone.
    const plenx::server::ConsoleProgram console(plenx::server::kPort);
    if (console.form() == nullptr) {
        return 1;
    }
    return QApplication::exec();
}
