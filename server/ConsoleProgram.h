// The console program up to its event loop: the application (named, with no
// command line of its own), the engine, the shell and the window, shown.
#pragma once

#include "engine/Engine.h"
#include "metrics/MetricsServer.h"
#include "metrics/Published.h"
#include "server/ConsoleMetrics.h"
#include "server/Shell.h"
#include "server/TForm1.h"

#include <QApplication>
#include <QTimer>

#include <memory>

namespace plenx::server {

class ConsoleProgram {
public:
    // The window listens on the port: the program's 1032, or 0 for any free one.
    explicit ConsoleProgram(int port);
    ConsoleProgram(const ConsoleProgram&) = delete;
    ConsoleProgram& operator=(const ConsoleProgram&) = delete;

    // The window, or null when it could not start (its report has been shown).
    TForm1* form() const { return form_.get(); }

private:
    // PLENX_METRICS: the figures, renewed on this thread and served on the server's.
    void serveMetrics();

    // Qt keeps a reference to the argument count: it must outlive the application.
    int argc_ = 1;
    char name_[7] = "Server";
    char* argv_[2] = {name_, nullptr};
    QApplication app_;
    DrelvixEngine engine_;
    PlatformShell shell_;
    std::unique_ptr<TForm1> form_;
    ConsoleMetrics metrics_;
    metrics::Published figures_;
    QTimer metricsTimer_;
    std::unique_ptr<metrics::MetricsServer> metricsServer_;
};

} // namespace plenx::server
