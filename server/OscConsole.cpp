/*
 * Carries requests from the OSC server's thread to the console's thread and feedback back out. The
 * server's callbacks queue each request and note; run then renews a subscription or passes the
 * request to control_. Sent frames, replies and the ticker drive feedback_, which sends through
 * this object to the server.
 */
#include "server/OscConsole.h"

#include "server/OscTexts.h"

#include <QTimer>

namespace plenx::server {

namespace {
// Elapsed and remaining times go out at most ten times a second.
constexpr int kTickMs = 100;
constexpr const char* kTooMany = "no more subscribers can be served";
} // namespace

// settings.endpoint must hold a value, as it is dereferenced here.
OscConsole::OscConsole(const OscSettings& settings, ConnectionList& connections, ClientTable& table,
                       Engine& engine, ConsoleView& view, QObject* parent)
    : QObject(parent), view_(view), control_(connections, table, view, settings.guard),
      feedback_(table, engine, subscribers_, *this), ticker_(new QTimer(this)) {
    // The server's thread hands each request and note over to this one.
    server_ = std::make_unique<OscServer>(
        *settings.endpoint, settings.allow,
        [this](const OscServer::Sender& sender, const RemoteRequest& request) {
            // The inner lambda copies sender and request because it runs after the callback has
            // returned. Qt drops calls still queued for this object once it is destroyed.
            QMetaObject::invokeMethod(
                this, [this, sender, request] { run(sender, request); }, Qt::QueuedConnection);
        },
        [this](const std::string& line) {
            QMetaObject::invokeMethod(
                this, [this, line] { view_.log(line); }, Qt::QueuedConnection);
        });
    connect(ticker_, &QTimer::timeout, this, [this] { feedback_.tick(Subscribers::Clock::now()); });
    ticker_->start(kTickMs);
    // The thread starts last, when server_ is assigned and the ticker is set up.
    server_->start();
}

// The server's thread ends before anything it hands over to goes.
OscConsole::~OscConsole() {
    server_.reset();
}

void OscConsole::sent(std::int32_t slot, std::string_view text) {
    feedback_.sent(slot, text, Subscribers::Clock::now());
}

void OscConsole::reply(const std::string& text) {
    feedback_.reply(text, Subscribers::Clock::now());
}

void OscConsole::run(const OscServer::Sender& sender, const RemoteRequest& request) {
    const auto now = Subscribers::Clock::now();
    std::string error;
    if (request.action == RemoteAction::Subscribe) {
        // A positive value names the port for feedback, otherwise the source port serves: from
        // port 50000, value 9001 gives 9001 and value 0 gives 50000.
        const OscTarget target{sender.host, request.value > 0
                                                ? static_cast<std::uint16_t>(request.value)
                                                : sender.port};
        if (subscribers_.renew(target, now)) {
            feedback_.welcome(target);
            return;
        }
        error = kTooMany;
        view_.log(kOscNote + std::string(kTooMany));
    } else {
        error = control_.run(request, now);
    }
    // Errors go back to UDP senders only, since send leaves by the UDP server.
    if (!error.empty() && sender.udp) {
        send({sender.host, sender.port}, {kOscError, {error}});
    }
}

void OscConsole::send(const OscTarget& to, const OscMessage& message) {
    server_->send(to, message);
}

} // namespace plenx::server
