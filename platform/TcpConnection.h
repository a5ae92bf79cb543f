// One TCP connection on native, non-blocking sockets, driven by the UI
// thread's event loop. Error numbers are the system's own (errno, SO_ERROR).
#pragma once

#include "platform/SocketFault.h"

#include <QObject>

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace plenx {

class TcpConnection final : public QObject {
    Q_OBJECT
public:
    // Not open until connectTo has connected.
    explicit TcpConnection(QObject* parent = nullptr);
    // An accepted connection, open at once.
    TcpConnection(int fd, QObject* parent);
    ~TcpConnection() override;

    // Looks the host up (blocking, as a name lookup is) and starts a
    // non-blocking connect to its addresses in turn, each given at most
    // connectLimit() to answer. Only an empty host fails here ("No address
    // specified"); every other failure arrives later as failed() with the call
    // "connect" (an unresolved name with the resolver's negative code and text).
    void connectTo(const std::string& host, std::uint16_t port);
    static constexpr std::chrono::milliseconds kConnectLimit{30000};
    std::chrono::milliseconds connectLimit() const { return connectLimit_; }
    void setConnectLimit(std::chrono::milliseconds limit) { connectLimit_ = limit; }

    bool isOpen() const { return open_; }

    // Sends the whole text, in order after what is still waiting; what the
    // system does not take now leaves as soon as it can, so nothing is lost.
    // On a connection that is not open nothing is sent. A refused send gives
    // its fault; the connection stays as it is for its owner to close. A peer
    // that leaves more than kMostUnsent waiting is at fault: the send fails
    // with ENOBUFS.
    [[nodiscard]] std::optional<SocketFault> send(std::string_view bytes);
    static constexpr std::size_t kMostUnsent = 4u << 20;

    // Closes at once; no event follows.
    void close();

    int descriptor() const { return fd_; }
    // "192.0.2.7:40312" or "[2001:db8::7]:40312"; an IPv4 peer of a
    // dual-stack listener is shown in its own form. Empty when unknown.
    std::string peerAddress() const;
    // Bytes handed to send that the system has not taken yet.
    std::size_t unsent() const { return outbox_.size(); }

signals:
    void connected();
    // One read event: everything pending at that moment, in one receive
    // (nothing at all when the wake-up found no bytes).
    void received(std::string_view bytes);
    // The peer ended the connection in order; it is closed.
    void closed();
    // A connect, receive or send failed. No more bytes are read; the
    // connection stays as it is (a failed connect leaves it closed).
    void failed(const plenx::SocketFault& fault);

private:
    struct Address {
        sockaddr_storage address;
        socklen_t length;
    };

    void attach(int fd, bool connecting);
    void detach();
    void connectNext(int lastError);
    void failLater(SocketFault fault);
    void onReadable();
    void onWritable();
    void onConnectLimit();
    std::optional<SocketFault> flush();

    int fd_ = -1;
    bool open_ = false;
    bool connecting_ = false;
    QSocketNotifier* reader_ = nullptr;
    QSocketNotifier* writer_ = nullptr;
    QTimer* connectTimer_ = nullptr;
    std::chrono::milliseconds connectLimit_ = kConnectLimit;
    std::string outbox_;
    std::vector<Address> addresses_; // still to try while connecting
};

} // namespace plenx
