#include "client/TForm1.h"

#include "client/PlayerTexts.h"
#include "platform/Report.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <thread>

namespace plenx {

namespace {
constexpr int kWatcherIntervalMs = 10;
}

TForm1::TForm1(Engine& engine, const std::string& configPath)
    : ClientSocket1(new TcpConnection(this)), Timer1(new QTimer(this)),
      player_(PlayerPorts{engine, *this, *this, *this, *this, *this, *this, *this}, configPath) {
    setObjectName("Form1");
    setWindowTitle(QString::fromUtf8(player::kWindowCaption));
    resize(player::kWindowWidth, player::kWindowHeight);

    ClientSocket1->setObjectName("ClientSocket1");
    connect(ClientSocket1, &TcpConnection::connected, this, &TForm1::ClientSocket1Connect);
    connect(ClientSocket1, &TcpConnection::received, this, &TForm1::ClientSocket1Read);
    connect(ClientSocket1, &TcpConnection::closed, this, &TForm1::ClientSocket1Disconnect);
    connect(ClientSocket1, &TcpConnection::failed, this, &TForm1::ClientSocket1Error);

    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kWatcherIntervalMs);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    handle([this] { player_.FormCreate(); });
    setWindowState(Qt::WindowMinimized);
    show();
}

// The socket goes with the window's children; it must not call back into a
// window that is half destroyed.
TForm1::~TForm1() {
    Timer1->stop();
    Timer1->disconnect(this);
    ClientSocket1->disconnect(this);
}

template <typename Body> void TForm1::handle(Body&& body) {
    ++depth_;
    runGuarded(body);
    --depth_;
    if (depth_ == 0 && closing_) {
        QCoreApplication::exit(exitStatus_);
    }
}

template <typename Body> void TForm1::handleEvent(Body&& body) {
    if (!closing_) {
        handle(std::forward<Body>(body));
    }
}

void TForm1::closeByUser() {
    handle([this] { closeWindow(CloseReason::Requested); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    handle([this] { closeWindow(CloseReason::Requested); });
    event->accept();
}

void TForm1::ClientSocket1Connect() {
    player_.onConnected();
}

void TForm1::ClientSocket1Read(std::string_view bytes) {
    handleEvent([this, bytes] { player_.ClientSocket1Read(bytes); });
}

void TForm1::ClientSocket1Disconnect() {
    handleEvent([this] { player_.onDisconnected(); });
}

void TForm1::ClientSocket1Error(const SocketFault& fault) {
    handleEvent([this, &fault] { player_.onSocketError(fault); });
}

void TForm1::Timer1Timer() {
    handleEvent([this] { player_.Timer1Timer(); });
}

// Nothing is sent on a connection that is not open. The frame leaves at once,
// not when the event loop next runs: a load wait may follow. A refused send
// ends the command or tick that made it.
void TForm1::send(const std::string& frame) {
    if (auto fault = ClientSocket1->send(frame)) {
        player_.onSocketError(*fault);
    }
}

void TForm1::setWatcherEnabled(bool enabled) {
    if (!enabled) {
        Timer1->stop();
    } else if (!Timer1->isActive()) {
        Timer1->start();
    }
}

WindowId TForm1::nativeId() {
    return static_cast<WindowId>(winId());
}

void TForm1::minimise() {
    setWindowState(windowState() | Qt::WindowMinimized);
}

// While the window is being created, closing it only hides it; it is shown
// when its creation ends and the program goes on.
void TForm1::closeWindow(CloseReason reason) {
    if (player_.constructing()) {
        hide();
        return;
    }
    if (closing_) {
        return;
    }
    closing_ = true;
    exitStatus_ = reason == CloseReason::ConnectionEnded ? kExitConnectionEnded : kExitClosed;
    hide();
}

void TForm1::processEvents() {
    QCoreApplication::processEvents();
}

void TForm1::sleep1ms() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TForm1::connectTo(const std::string& host, std::uint16_t port) {
    ClientSocket1->connectTo(host, port);
}

void TForm1::abort() {
    ClientSocket1->close();
}

void TForm1::report(std::string_view message) {
    showReport(message);
}

void TForm1::errorBox(std::string_view text) {
    showErrorBox(text);
}

void TForm1::note(std::string_view line) {
    writeNote(line);
}

} // namespace plenx
