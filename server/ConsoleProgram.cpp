/*
 * Builds the window and, once that succeeds, opens remote control, sets up metrics, ties
 * termination signals to closing the window and shows it. If the window's constructor throws, the
 * failure is shown and form_ stays null, so users of form() must test it.
 */
#include "server/ConsoleProgram.h"

#include "platform/Failure.h"
#include "platform/Report.h"
#include "platform/SignalQuit.h"

#include <exception>

namespace plenx::server {

ConsoleProgram::ConsoleProgram(int port) : app_(argc_, argv_) {
    QApplication::setApplicationName(QString::fromLatin1(msg::kAppTitle));
    try {
        form_ = std::make_unique<TForm1>(engine_, shell_, port);
    } catch (const std::exception& failure) {
        showFailure(failure);
        return;
    }
    form_->openRemoteControl(OscSettings::fromEnvironment());
    serveMetrics();
    onTerminationSignals([this] { form_->close(); });
    form_->FormCreate();
    form_->show();
}

namespace {
// How often the figures served as metrics are renewed.
constexpr int kMetricsTickMs = 100;
} // namespace

void ConsoleProgram::serveMetrics() {
    metricsServer_ = metrics::serveFromEnvironment("Server", figures_, writeNote);
    // Without a metrics server there are no frame watchers and no timer, so nothing is counted.
    if (!metricsServer_) {
        return;
    }
    form_->watchFrames([this](std::string_view text) { metrics_.commandSent(text); },
                       [this](std::string_view text) { metrics_.replyReceived(text); });
    const auto publish = [this] {
        figures_.publish(metrics_.render(form_->connections().count(), form_->clientTable()));
    };
    // The timer first fires after a full interval, so the first figures are published here.
    publish();
    QObject::connect(&metricsTimer_, &QTimer::timeout, publish);
    metricsTimer_.start(kMetricsTickMs);
}

} // namespace plenx::server
