// The console program: the window, its listener and its engine instance.
#include "engine/Engine.h"
#include "platform/Failure.h"
#include "platform/Report.h"
#include "platform/SignalQuit.h"
#include "server/Shell.h"
#include "server/TForm1.h"

#include <QApplication>

#include <exception>
#include <memory>

int main() {
    // The program reads no command line: Qt gets the program's name alone.
    int argc = 1;
    char name[] = "Server";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(plenx::msg::kAppTitle));

    plenx::DrelvixEngine engine;
    plenx::server::PlatformShell shell;
    std::unique_ptr<plenx::server::TForm1> form;
    try {
        form = std::make_unique<plenx::server::TForm1>(engine, shell);
    } catch (const std::exception& failure) {
        plenx::showReport(failure.what());
        return 1;
    }
    plenx::onTerminationSignals([&form] { form->close(); });
    form->FormCreate();
    form->show();
    return QApplication::exec();
}
