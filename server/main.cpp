// The console program: the window, its listener and its engine instance.
#include "platform/NoDisplay.h"
#include "server/ConsoleProgram.h"
#include "server/Texts.h"

#include <QApplication>

int main() {
    plenx::runOffscreenWithoutDisplay();
    // The program reads no command line: Qt gets the program's name alone.
    const plenx::server::ConsoleProgram console(plenx::server::kPort);
    if (console.form() == nullptr) {
        return 1;
    }
    return QApplication::exec();
}
