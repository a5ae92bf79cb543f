// The console's Open Sound Control port: UDP, and TCP with either OSC 1.0's
// length prefix or OSC 1.1's SLIP framing (liblo tells them apart), served by
// liblo on a thread of its own. Each message passes the sender filter, the
// rate limit and the packet bounds, is parsed into a request and handed to
// `deliver` on that thread; the owner takes it to the console's thread.
// What is refused gets /plenx/error with the reason (UDP senders) and a note.
#pragma once

#include "server/OscMessage.h"
#include "server/OscSettings.h"
#include "server/RateLimiter.h"
#include "server/RemoteRequest.h"
#include "server/SenderFilter.h"

#include <lo/lo.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace plenx::server {

class OscServer {
public:
    struct Sender {
        std::string host; // numeric, as the socket saw it
        std::uint16_t port = 0;
        bool udp = true;
    };
    using Deliver = std::function<void(const Sender& sender, const RemoteRequest& request)>;
    using Note = std::function<void(const std::string& line)>;
    struct Counts {
        std::uint64_t refused = 0;   // senders outside the allowed networks
        std::uint64_t limited = 0;   // over a sender's rate
        std::uint64_t malformed = 0; // packets liblo could not read
        std::uint64_t rejected = 0;  // unknown addresses, wrong arguments, bounds
        std::uint64_t delivered = 0;
    };

    static constexpr int kMaxPacket = 4096;
    static constexpr int kMaxArguments = 8;
    static constexpr int kMaxBundleDepth = 4;
    static constexpr double kRate = 200; // messages a second per sender
    static constexpr double kBurst = 50;

    // Binds UDP and TCP at the endpoint (port 0: any free one, the same for
    // both); fails with the system's reason.
    OscServer(const OscEndpoint& endpoint, std::string_view allow, Deliver deliver, Note note);
    ~OscServer();
    OscServer(const OscServer&) = delete;
    OscServer& operator=(const OscServer&) = delete;

    // Starts the server's thread.
    void start();
    std::uint16_t port() const { return port_; }
    // One message by UDP, from the caller's thread.
    void send(const OscTarget& to, const OscMessage& message);
    Counts counts() const;
    // One packet handled on the caller's thread as if it came from sender
    // (tests and fuzzing); nothing is sent back.
    void dispatch(const Sender& sender, const void* data, std::size_t size);

private:
    static int onMessage(const char* path, const char* types, lo_arg** argv, int argc,
                         lo_message message, void* self);
    static int onBundleStart(lo_timetag time, void* self);
    static int onBundleEnd(void* self);
    static void onError(int number, const char* text, const char* where);

    void serve();
    void handle(const char* path, const char* types, lo_arg** argv, int argc, lo_message message);
    void reject(const Sender& sender, lo_message message, const std::string& reason);
    void malformed(const char* text, const char* where);
    void noteOnce(const std::string& host, const std::string& line);

    Deliver deliver_;
    Note note_;
    SenderFilter filter_;
    RateLimiter limiter_{kRate, kBurst};
    RateLimiter noteLimiter_{5, 20}; // lines about malformed packets
    std::set<std::string> noted_;
    std::optional<Sender> injected_;
    int depth_ = 0;
    lo_server udp_ = nullptr;
    lo_server tcp_ = nullptr;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::atomic<std::uint64_t> refused_{0}, limited_{0}, malformed_{0}, rejected_{0}, delivered_{0};
};

} // namespace plenx::server
