// The player's main window: wires the connection's, the timer's and the
// window's events to the window-free player logic and carries out what that
// logic asks of the platform.
#pragma once

#include "client/PlayerLifecycle.h"
#include "client/PlayerPorts.h"
#include "engine/Engine.h"
#include "platform/TcpConnection.h"

#include <QWidget>

#include <string>
#include <string_view>

class QTimer;

namespace plenx {

class TForm1 final : public QWidget,
                     private ReplySender,
                     private WatcherSwitch,
                     private PlayerWindow,
                     private EventPump,
                     private Sleeper,
                     private Connection,
                     private Reporter {
    Q_OBJECT

public:
    // Exit statuses of the program.
    static constexpr int kExitClosed = 0;          // CLOSE, the user, SIGINT/SIGTERM
    static constexpr int kExitConnectionEnded = 3; // the teardown after the connection ended

    // Creating the window runs FormCreate with the configuration file at configPath.
    TForm1(Engine& engine, const std::string& configPath);
    ~TForm1() override;

    // SIGINT and SIGTERM count as the user closing the window.
    void closeByUser();

    bool closeRequested() const { return closing_; }
    std::string console() const { return player_.console(); }
    const PlayerLifecycle& player() const { return player_; }
    void setTally(PlayerTally* tally) { player_.setTally(tally); }
    int exitStatus() const { return exitStatus_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void ClientSocket1Connect();
    void ClientSocket1Read(std::string_view bytes);
    void ClientSocket1Disconnect();
    void ClientSocket1Error(const SocketFault& fault);
    void Timer1Timer();

    // Every handler body runs here: one guard, and the program ends once the
    // outermost handler has returned after a close.
    template <typename Body> void handle(Body&& body);
    // The connection's and the watcher's events; none is handled once the
    // window has closed and the program is ending.
    template <typename Body> void handleEvent(Body&& body);

    void send(const std::string& frame) override;
    void setWatcherEnabled(bool enabled) override;
    WindowId nativeId() override;
    void minimise() override;
    void closeWindow(CloseReason reason) override;
    void processEvents() override;
    void sleep1ms() override;
    void connectTo(const std::string& host, std::uint16_t port) override;
    void abort() override;
    void report(std::string_view message) override;
    void errorBox(std::string_view text) override;
    void note(std::string_view line) override;

    TcpConnection* ClientSocket1;
    QTimer* Timer1;
    PlayerLifecycle player_;
    int depth_ = 0;
    bool closing_ = false;
    int exitStatus_ = kExitClosed;
};

} // namespace plenx
