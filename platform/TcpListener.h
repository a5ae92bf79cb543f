// A TCP listener on every local address, on native non-blocking sockets,
// driven by the UI thread's event loop.
#pragma once

#include <QObject>

#include <cstdint>

class QSocketNotifier;

namespace plenx {

class TcpConnection;

class TcpListener final : public QObject {
    Q_OBJECT
public:
    explicit TcpListener(QObject* parent = nullptr);
    ~TcpListener() override;

    // Binds and listens with a queue of `backlog` pending connections (port 0:
    // any free one); fails with "Socket error: %s (%d), on API 'bind'" (or
    // 'listen') and the system's error number.
    void open(std::uint16_t port, int backlog);
    // The port it listens on.
    std::uint16_t port() const;

signals:
    // A connection taken from the queue, in order of arrival; a child of the
    // listener until its receiver gives it another parent.
    void accepted(plenx::TcpConnection* connection);

private:
    void onReadable();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace plenx
