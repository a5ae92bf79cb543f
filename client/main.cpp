// The player program "Client".
//
// Exit status:
//   0  the window was closed by the CLOSE command, by the user, or by SIGINT/SIGTERM
//      (also when the player sat Idle unconnected after a start-up failure);
//   3  the connection to the console ended or failed, or could not be made: the
//      teardown ran. A service manager restarts the player on 3, not on 0.
#include "client/AsRun.h"
#include "client/AsRunFile.h"
#include "client/AsRunQueue.h"
#include "client/PlayerMetrics.h"
#include "client/PlayerTexts.h"
#include "client/SilenceRunner.h"
#include "client/SystemClock.h"
#include "client/TForm1.h"
#include "engine/Engine.h"
#include "metrics/MetricsServer.h"
#include "metrics/Published.h"
#include "platform/Failure.h"
#include "platform/HelpOption.h"
#include "platform/NoDisplay.h"
#include "platform/Report.h"
#include "platform/SignalQuit.h"

#include <QApplication>
#include <QTimer>

#include <sys/prctl.h>
#include <unistd.h>

namespace {
// How often the as-run log and the silence alarm look at the output.
constexpr int kAsRunTickMs = 50;
// How often the figures served as metrics are renewed.
constexpr int kMetricsTickMs = 100;

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

constexpr const char* kUsage =
    "Usage: Client\n"
    "The Sound Plenx player: reads tonbreq.ini (the console's host, its port and the\n"
    "buffer size, CR LF line ends) from the current folder and connects to the console.\n"
    "It takes no options; see Client(1) and soundplenx-setup(1).\n";
} // namespace

int main(int argc, char** argv) {
    if (plenx::printedHelp(argc, argv, kUsage)) {
        return 0;
    }
    // The 1 ms sleeps of the load wait and the fade-out are the player's only
    // clock: wake as close to the millisecond as the kernel allows.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    plenx::runOffscreenWithoutDisplay();
    // The program reads no command line: Qt gets the program's name alone.
    int qtArgc = 1;
    char name[] = "Client";
    char* qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QString::fromUtf8(plenx::msg::kAppTitle));
    // The program ends when its main window closes, not when a report box does.
    QApplication::setQuitOnLastWindowClosed(false);

    plenx::DrelvixEngine engine;
    plenx::SystemClock clock;
    const auto say = [](const std::string& line) { plenx::writeNote(line); };
    plenx::AsRunFile file(plenx::AsRunFile::folderFromEnvironment(), say);
    // Ends after the player's logic, writing out what waits.
    plenx::AsRunQueue log(file, say);
    const plenx::SilenceSettings silence = plenx::SilenceSettings::fromEnvironment(say);
    plenx::SilenceRunner program(silence.command, clock, say);
    plenx::AsRun asRun({engine, engine, clock, log, program, say}, silence, hostName());
    plenx::TForm1 Form1(asRun, plenx::player::kConfigFile);
    asRun.setConsole(Form1.console());
    QTimer asRunTimer;
    asRunTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&asRunTimer, &QTimer::timeout, [&asRun] { asRun.tick(); });
    asRunTimer.start(kAsRunTickMs);
    // The metrics server's thread serves what this thread last published.
    plenx::PlayerMetrics metrics;
    plenx::metrics::Published figures;
    const auto publish = [&] {
        figures.publish(
            metrics.render({Form1.player().consoleConnected(), Form1.player().state().PrimaryReady,
                            engine.outputName(), engine.readOutput(plenx::kBuffer)}));
    };
    QTimer metricsTimer;
    const auto server = plenx::metrics::serveFromEnvironment("Client", figures, say);
    if (server) {
        asRun.setTally(&metrics);
        Form1.setTally(&metrics);
        publish();
        QObject::connect(&metricsTimer, &QTimer::timeout, publish);
        metricsTimer.start(kMetricsTickMs);
    }
    plenx::onTerminationSignals([&Form1] { Form1.closeByUser(); });
    return QApplication::exec();
}
