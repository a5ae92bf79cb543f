// Measures the CPU time the console takes with its 1 ms clock timer: idle
// (no slot selected) and while the selected slot plays. Prints percent of one
// core over each 10-second phase. Runs offscreen with the real engine on a
// temporary drive C:.
//
//   build/bench/server_cpu_probe
#include "engine/Engine.h"
#include "server/Shell.h"
#include "server/TForm1.h"
#include "tests/support/QtApp.h"

#include <QRadioButton>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>

namespace {

double cpuSeconds() {
    rusage use{};
    ::getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double percentOver(int ms) {
    const double before = cpuSeconds();
    QTest::qWait(ms);
    return (cpuSeconds() - before) * 100.0 * 1000.0 / ms;
}

} // namespace

int main() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DRELVIX_OUTPUT", "null", 0);
    plenx::test::qtApp();
    QTemporaryDir drive;
    ::setenv("PLENX_DRIVE_C", drive.path().toLocal8Bit().constData(), 1);
    QDir(drive.path()).mkdir(QStringLiteral("PlenxDemo"));
    std::ofstream((drive.path() + "/PlenxDemo/process.txt").toStdString()) << "\r\n";

    plenx::DrelvixEngine engine;
    plenx::server::PlatformShell shell;
    plenx::server::TForm1 form(engine, shell, 0);
    form.FormCreate(); // opens the engine's output as at a real start
    form.show();

    std::printf("idle, no slot selected: %.1f %% of one core\n", percentOver(10000));

    QTcpSocket player;
    player.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(form.serverPort()));
    player.waitForConnected(3000);
    player.write("<SIZE 0 600000><PLAY 0>");
    player.flush();
    QTest::qWait(200);
    auto* slot = form.findChild<QWidget*>(QStringLiteral("RadioGroup2"))
                     ->findChildren<QRadioButton*>()
                     .at(0);
    QTest::mouseClick(slot, Qt::LeftButton, {}, QPoint(4, slot->height() / 2));
    std::printf("slot 1 selected and playing: %.1f %% of one core\n", percentOver(10000));
    return 0;
}
