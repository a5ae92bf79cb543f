// The console's Open Sound Control surface: the server on its own thread, the
// requests it hands over run on the console's thread by the window's own
// command panel, and the feedback its subscribers get.
#pragma once

#include "engine/Engine.h"
#include "server/OscServer.h"
#include "server/RemoteControl.h"
#include "server/SlotFeedback.h"
#include "server/Subscribers.h"

#include <QObject>

#include <memory>

class QTimer;

namespace plenx::server {

class OscConsole final : public QObject, private OscOut {
    Q_OBJECT
public:
    // Opens the port; fails with the reason when it cannot be had.
    OscConsole(const OscSettings& settings, ConnectionList& connections, ClientTable& table,
               Engine& engine, ConsoleView& view, QObject* parent);
    ~OscConsole() override;

    // A player's reply, once the window has logged it.
    void reply(const std::string& text);
    // A frame the console sent to the player in a slot.
    void sent(std::int32_t slot, std::string_view text);
    std::uint16_t port() const { return server_->port(); }
    OscServer::Counts counts() const { return server_->counts(); }

private:
    void run(const OscServer::Sender& sender, const RemoteRequest& request);
    void send(const OscTarget& to, const OscMessage& message) override;

    ConsoleView& view_;
    RemoteControl control_;
    Subscribers subscribers_;
    SlotFeedback feedback_;
    std::unique_ptr<OscServer> server_;
    QTimer* ticker_;
};

} // namespace plenx::server
