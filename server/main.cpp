// The console program: the window, its listener and its engine instance.
#include "platform/NoDisplay.h"
#include "server/ConsoleProgram.h"

#include <QApplication>

int main() {
    plenx::runOffscreenWithoutDisplay();
    // The program reads no command line: Qt gets the program's name alone.
    const plenx::server::ConsoleProgram console;
    if (console.form() == nullptr) {
        return 1;
    }
    return QApplication::exec();
}
