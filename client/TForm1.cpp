#include "client/TForm1.h"

#include "client/PlayerTexts.h"
#include "client/SocketErrors.h"
#include "platform/Report.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <thread>

namespace plenx {

namespace {
constexpr int kWatcherIntervalMs = 10;
}

TForm1::TForm1(Engine& engine, const std::string& configPath)
    : ClientSocket1(new QTcpSocket(this)), Timer1(new QTimer(this)),
      player_(PlayerPorts{engine, *this, *this, *this, *this, *this, *this, *this}, configPath) {
    setObjectName("Form1");
    setWindowTitle(QString::fromUtf8(player::kWindowCaption));
    resize(player::kWindowWidth, player::kWindowHeight);

    ClientSocket1->setObjectName("ClientSocket1");
    connect(ClientSocket1, &QTcpSocket::connected, this, &TForm1::ClientSocket1Connect);
    connect(ClientSocket1, &QTcpSocket::readyRead, this, &TForm1::ClientSocket1Read);
    connect(ClientSocket1, &QTcpSocket::disconnected, this, &TForm1::ClientSocket1Disconnect);
    connect(ClientSocket1, &QTcpSocket::errorOccurred, this, &TForm1::ClientSocket1Error);

    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kWatcherIntervalMs);
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    handle([this] { player_.FormCreate(); });
    constructing_ = false;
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
    connected_ = true;
    // Frames are small and must leave at once.
    ClientSocket1->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

// Qt never signals arrival again while this handler runs and keeps what came
// meanwhile (during the event pump) in its own buffer: take it before returning.
void TForm1::ClientSocket1Read() {
    handleEvent([this] {
        do {
            const QByteArray bytes = ClientSocket1->readAll();
            player_.ClientSocket1Read(
                std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        } while (!closing_ && ClientSocket1->bytesAvailable() > 0);
    });
}

void TForm1::ClientSocket1Disconnect() {
    if (ended_) {
        return;
    }
    ended_ = true;
    handleEvent([this] { player_.ClientSocket1Disconnect(); });
}

// A connect fails synchronously inside connectToHost for some addresses; it is
// delivered as the later error event that every connect failure is.
void TForm1::ClientSocket1Error(QAbstractSocket::SocketError error) {
    if (constructing_) {
        QMetaObject::invokeMethod(
            this, [this, error] { ClientSocket1Error(error); }, Qt::QueuedConnection);
        return;
    }
    // Qt folds every receive failure into the peer's close; the disconnect event follows.
    if (ended_ || (connected_ && error == QAbstractSocket::RemoteHostClosedError)) {
        return;
    }
    ended_ = true;
    const int code = socketErrorNumber(error);
    if (!connected_) {
        handleEvent([this, code] { player_.connectFailed(code); });
        return;
    }
    handleEvent([this, code] {
        player_.connectionFailed(SocketFault{code, std::strerror(code), "send"});
    });
}

void TForm1::Timer1Timer() {
    handleEvent([this] { player_.Timer1Timer(); });
}

// Nothing is sent on a connection that is not open. The frame leaves at once,
// not when the event loop next runs: a load wait may follow.
void TForm1::send(const std::string& frame) {
    if (ClientSocket1->state() != QAbstractSocket::ConnectedState) {
        return;
    }
    ClientSocket1->write(frame.data(), static_cast<qint64>(frame.size()));
    ClientSocket1->flush();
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
    if (constructing_) {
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
    ClientSocket1->connectToHost(
        QString::fromLocal8Bit(host.data(), static_cast<qsizetype>(host.size())), port);
}

void TForm1::abort() {
    ClientSocket1->abort();
}

void TForm1::report(std::string_view message) {
    showReport(message);
}

void TForm1::errorBox(std::string_view text) {
    showErrorBox(text);
}

} // namespace plenx
