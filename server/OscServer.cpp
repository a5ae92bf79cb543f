/*
 * Receives OSC messages over UDP and TCP on one port number and hands accepted ones to a callback
 * as parsed requests. One thread polls both liblo servers, and each message passes the address
 * filter, the rate limit and the limits on nesting and arguments before it is parsed. dispatch
 * runs a packet from memory through the same handlers. Construction binds the sockets, start
 * launches the thread, and the destructor joins it before freeing the servers. The callbacks run
 * on the thread that dispatches, so their receiver must do any handover.
 */
#include "server/OscServer.h"

#include "platform/Failure.h"
#include "server/OscTexts.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace plenx::server {

namespace {

// Bounds the set of hosts already noted, so it cannot grow with the number of senders; once it is
// full, new hosts are refused without a note.
constexpr std::size_t kMaxNoted = 256;
// This is also about how long an idle serving thread may take to see stop_.
constexpr int kPollMs = 100;
constexpr int kTcpQueue = 8;
constexpr std::size_t kSlack = 16;

// liblo reports malformed packets without saying to which server: the one
// dispatching on this thread.
thread_local OscServer* tDispatching = nullptr;

Failure socketFailure(const char* api) {
    // errno is saved first, because the calls that build the failure may change it.
    const int error = errno;
    return Failure::socketError(std::strerror(error), error, api);
}

// A socket bound at the endpoint. Every interface is IPv6 and IPv4 at once for
// UDP, and IPv4 for TCP: liblo 0.31 cannot name a TCP sender seen through an
// IPv6 socket, and a sender without a name is never let in.
int boundSocket(const OscEndpoint& endpoint, std::uint16_t port, int type) {
    sockaddr_storage address{};
    socklen_t length = sizeof(sockaddr_in6);
    auto* six = reinterpret_cast<sockaddr_in6*>(&address);
    auto* four = reinterpret_cast<sockaddr_in*>(&address);
    int family = AF_INET6;
    six->sin6_family = AF_INET6;
    six->sin6_port = htons(port);
    six->sin6_addr = in6addr_any;
    const bool anyFour = endpoint.host.empty() && type == SOCK_STREAM;
    if (anyFour || ::inet_pton(AF_INET, endpoint.host.c_str(), &four->sin_addr) == 1) {
        family = AF_INET;
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        // For a given IPv4 host, inet_pton has already stored the address while the condition was
        // tested, so that value is kept; only the any-address is filled in here.
        four->sin_addr.s_addr = anyFour ? htonl(INADDR_ANY) : four->sin_addr.s_addr;
        length = sizeof(sockaddr_in);
    } else if (!endpoint.host.empty()) {
        ::inet_pton(AF_INET6, endpoint.host.c_str(), &six->sin6_addr);
    }
    const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw socketFailure("socket");
    }
    const int on = 1;
    // Only the any-address socket is opened to both families; one bound to a named IPv6 host takes
    // IPv6 alone.
    const int v6only = endpoint.host.empty() ? 0 : 1;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    }
    if (type == SOCK_STREAM) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const char* failed = nullptr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        failed = "bind";
    } else if (type == SOCK_STREAM && ::listen(fd, kTcpQueue) != 0) {
        failed = "listen";
    }
    if (failed != nullptr) {
        // The failure is built before close, which could overwrite errno.
        const Failure failure = socketFailure(failed);
        ::close(fd);
        throw failure;
    }
    return fd;
}

std::uint16_t localPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.ss_family == AF_INET
                     ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                     : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// liblo 0.31 binds every interface only: its socket is replaced, under the
// same descriptor, by one bound where the setting says.
lo_server serverAt(const OscEndpoint& endpoint, std::uint16_t port, int protocol,
                   lo_err_handler onError) {
    // This first bind only yields a server object, so any free port will do; the wanted port comes
    // with the replacement socket.
    const lo_server server =
        lo_server_new_with_proto(protocol == LO_UDP ? nullptr : "0", protocol, onError);
    if (server == nullptr) {
        throw socketFailure("socket");
    }
    try {
        const int fd = boundSocket(endpoint, port, protocol == LO_UDP ? SOCK_DGRAM : SOCK_STREAM);
        // dup2 closes liblo's socket and puts the new one under its number. The duplicate does not
        // inherit close-on-exec, so the flag is set again, and the spare descriptor is closed.
        const int lo = lo_server_get_socket_fd(server);
        ::dup2(fd, lo);
        ::fcntl(lo, F_SETFD, FD_CLOEXEC);
        ::close(fd);
    } catch (...) {
        // boundSocket closes its own descriptor when it fails, which leaves only the liblo server
        // to free.
        lo_server_free(server);
        throw;
    }
    return server;
}

OscServer::Sender senderOf(lo_message message) {
    OscServer::Sender sender;
    const lo_address source = lo_message_get_source(message);
    if (source == nullptr) {
        return sender;
    }
    const char* host = lo_address_get_hostname(source);
    const char* port = lo_address_get_port(source);
    sender.host = host != nullptr ? host : "";
    if (port != nullptr) {
        // from_chars leaves the port unchanged when the text does not start with a number.
        std::from_chars(port, port + std::strlen(port), sender.port);
    }
    sender.udp = lo_address_get_protocol(source) == LO_UDP;
    return sender;
}

// An argument's value, read byte-wise: liblo's arguments lie on 4-byte
// boundaries, which 64-bit values do not keep.
template <typename T> T valueAt(const lo_arg* arg) {
    T value{};
    std::memcpy(&value, arg, sizeof value);
    return value;
}

std::vector<OscArg> argumentsOf(const char* types, lo_arg** argv, int argc) {
    std::vector<OscArg> args(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        OscArg& arg = args[static_cast<std::size_t>(i)];
        arg.type = types[i];
        switch (arg.type) {
        case LO_INT32:
            arg.number = valueAt<std::int32_t>(argv[i]);
            break;
        case LO_INT64:
            // A double holds whole numbers exactly up to 2^53; larger 64-bit values are rounded.
            arg.number = static_cast<double>(valueAt<std::int64_t>(argv[i]));
            break;
        case LO_FLOAT:
            arg.number = valueAt<float>(argv[i]);
            break;
        case LO_DOUBLE:
            arg.number = valueAt<double>(argv[i]);
            break;
        case LO_STRING:
        case LO_SYMBOL:
            arg.text = reinterpret_cast<const char*>(argv[i]);
            break;
        default:
            // Other types pass on only their type letter, so the parser still sees that an
            // argument was there.
            break;
        }
    }
    return args;
}

} // namespace

OscServer::OscServer(const OscEndpoint& endpoint, std::string_view allow, Deliver deliver,
                     Note note)
    : deliver_(std::move(deliver)), note_(std::move(note)), filter_(allow) {
    // These notes run on the constructing thread, before the serving thread exists, so note must
    // be ready for calls by then.
    for (const std::string& problem : filter_.problems()) {
        note_(kOscNote + ("'" + problem) +
              "' in PLENX_OSC_ALLOW is no address or network; left out");
    }
    udp_ = serverAt(endpoint, endpoint.port, LO_UDP, onError);
    // With port 0 the system picks the UDP port; reading it back lets TCP be bound to the same
    // number.
    port_ = localPort(lo_server_get_socket_fd(udp_));
    try {
        tcp_ = serverAt(endpoint, port_, LO_TCP, onError);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the UDP server has to be freed
        // here.
        lo_server_free(udp_);
        throw;
    }
    for (const lo_server server : {udp_, tcp_}) {
        lo_server_max_msg_size(server, kMaxPacket);
        // Future time tags run at once: a queue would hold whatever a sender dates ahead.
        lo_server_enable_queue(server, 0, 1);
        // A null path and null types match every message, so unknown addresses reach handle too
        // and are answered by the parser's error.
        lo_server_add_method(server, nullptr, nullptr, onMessage, this);
        lo_server_add_bundle_handlers(server, onBundleStart, onBundleEnd, this);
    }
}

OscServer::~OscServer() {
    stop_ = true;
    // The thread is not joinable if start was never called. When it runs, it must end before the
    // frees below, because serve uses both servers.
    if (thread_.joinable()) {
        thread_.join();
    }
    lo_server_free(tcp_);
    lo_server_free(udp_);
}

void OscServer::start() {
    thread_ = std::thread([this] { serve(); });
}

void OscServer::serve() {
    // The variable is thread-local, so it has to be set here on the serving thread; start runs on
    // another one.
    tDispatching = this;
    lo_server servers[] = {udp_, tcp_};
    int received[] = {0, 0};
    while (!stop_) {
        // The message, bundle and error callbacks run inside this call, and it returns after the
        // timeout even when nothing arrives.
        lo_servers_recv_noblock(servers, received, 2, kPollMs);
    }
}

void OscServer::dispatch(const Sender& sender, const void* data, std::size_t size) {
    // liblo 0.31 reads a few bytes past a bundle whose last element is cut
    // short: zeros behind the packet keep those reads inside it.
    std::vector<char> packet(size + kSlack, '\0');
    std::memcpy(packet.data(), data, size);
    // While this is set, handle takes the given sender instead of the message's source, and reject
    // sends no answer. injected_ and depth_ are shared with the handlers, so dispatch must not
    // overlap a running serve.
    injected_ = sender;
    tDispatching = this;
    if (size <= static_cast<std::size_t>(kMaxPacket)) {
        // liblo gets the real size, so the zeros behind the packet are never taken for content.
        lo_server_dispatch_data(udp_, packet.data(), size);
    } else {
        malformed("packet too large", nullptr);
    }
    tDispatching = nullptr;
    injected_.reset();
    // A packet that breaks off inside a bundle may bring no end call, and a depth left over would
    // count against the next packet.
    depth_ = 0;
}

int OscServer::onMessage(const char* path, const char* types, lo_arg** argv, int argc,
                         lo_message message, void* self) {
    static_cast<OscServer*>(self)->handle(path, types, argv, argc, message);
    return 0;
}

int OscServer::onBundleStart(lo_timetag, void* self) {
    ++static_cast<OscServer*>(self)->depth_;
    return 0;
}

int OscServer::onBundleEnd(void* self) {
    --static_cast<OscServer*>(self)->depth_;
    return 0;
}

void OscServer::onError(int, const char* text, const char* where) {
    // An error raised while no server dispatches on this thread, as during creation, has no owner
    // and is dropped.
    if (tDispatching != nullptr) {
        tDispatching->malformed(text, where);
    }
}

void OscServer::handle(const char* path, const char* types, lo_arg** argv, int argc,
                       lo_message message) {
    const Sender sender = injected_ ? *injected_ : senderOf(message);
    // The filter comes before the limiter, so a refused host uses up no rate allowance; it gets no
    // answer, only a count and one note.
    if (!filter_.allows(sender.host)) {
        ++refused_;
        noteOnce(sender.host, kOscNote + ("messages from " + sender.host) +
                                  " are dropped: not loopback, not in PLENX_OSC_ALLOW");
        return;
    }
    // Messages over the rate are only counted: a note or an answer for each would let a flood fill
    // the log.
    if (!limiter_.admit(sender.host, RateLimiter::Clock::now())) {
        ++limited_;
        return;
    }
    // depth_ is the number of bundles open around this message: inside four it passes, inside five
    // it is rejected.
    if (depth_ > kMaxBundleDepth) {
        reject(sender, message, std::string(path) + ": bundles nested deeper than 4");
        return;
    }
    // Tested before argumentsOf, which allocates an entry for each argument.
    if (argc > kMaxArguments) {
        reject(sender, message, std::string(path) + ": more than 8 arguments");
        return;
    }
    const ParsedRequest parsed = parseRemoteRequest(path, argumentsOf(types, argv, argc));
    if (!parsed.request) {
        reject(sender, message, parsed.error);
        return;
    }
    ++delivered_;
    deliver_(sender, *parsed.request);
}

void OscServer::reject(const Sender& sender, lo_message message, const std::string& reason) {
    ++rejected_;
    note_(kOscNote + sender.host + ": " + reason);
    // An injected packet has no network source to answer, and a TCP sender gets no error message;
    // for both the note is the only trace.
    if (injected_ || !sender.udp) {
        return;
    }
    const lo_message error = lo_message_new();
    lo_message_add_string(error, reason.c_str());
    // Sending from udp_ makes the answer come from the port the sender addressed.
    lo_send_message_from(lo_message_get_source(message), udp_, kOscError, error);
    lo_message_free(error);
}

void OscServer::malformed(const char* text, const char* where) {
    ++malformed_;
    depth_ = 0;
    // Malformed packets all share one empty key, since liblo does not tell who sent them; the
    // counter above still takes in those that get no note.
    if (noteLimiter_.admit({}, RateLimiter::Clock::now())) {
        note_(kOscNote + std::string("a malformed packet was dropped: ") + (text ? text : "") +
              (where != nullptr ? std::string(" (") + where + ")" : std::string()));
    }
}

void OscServer::noteOnce(const std::string& host, const std::string& line) {
    // The size test comes first, so a full set takes no more hosts; insert reports false for one
    // already noted.
    if (noted_.size() < kMaxNoted && noted_.insert(host).second) {
        note_(line);
    }
}

void OscServer::send(const OscTarget& to, const OscMessage& message) {
    // The address and the message belong to this call and are freed below whether or not the send
    // succeeds, whose result is not passed on.
    const lo_address address = lo_address_new(to.host.c_str(), std::to_string(to.port).c_str());
    const lo_message out = lo_message_new();
    for (const auto& arg : message.args) {
        if (const auto* text = std::get_if<std::string>(&arg)) {
            lo_message_add_string(out, text->c_str());
        } else {
            lo_message_add_float(out, std::get<float>(arg));
        }
    }
    lo_send_message_from(address, udp_, message.path.c_str(), out);
    lo_message_free(out);
    lo_address_free(address);
}

OscServer::Counts OscServer::counts() const {
    // Each counter is read on its own, so while the thread runs the figures may not all belong to
    // one moment.
    return {refused_, limited_, malformed_, rejected_, delivered_};
}

} // namespace plenx::server
