/*
 * Serves the metrics page over HTTP from a thread of its own. The constructor opens the listening
 * socket, gives it to libmicrohttpd and starts the thread; run then waits on the library's epoll
 * descriptor and on an eventfd, lets the library work, and cuts connections that are too old.
 * Requests are answered inside MHD_run, so the Render function is called on that thread and
 * whatever it reads must allow for that. The list of connections needs no lock: the destructor
 * wakes and joins the thread before it stops the library.
 */
#include "metrics/MetricsServer.h"

#include "metrics/Exposition.h"
#include "metrics/ProcessFigures.h"
#include "metrics/Published.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plenx::metrics {

namespace {

using Clock = std::chrono::steady_clock;

// A connection and when it was accepted.
struct Accepted {
    // Owned by the library, which closes it; here it is at most shut down.
    int fd;
    Clock::time_point since;
    // Set after the shutdown, so that later rounds pass the entry over until the library drops it.
    bool cut = false;
};

std::string systemError(const char* call) {
    // To be called right after the failed call, before another one changes errno.
    return std::string(call) + ": " + std::strerror(errno);
}

// The listening socket for "HOST:PORT", "[V6]:PORT" or ":PORT".
int listenOn(const std::string& address, int& port) {
    // The last colon parts host and port, as an IPv6 host has colons of its own: "[V6]:80" gives
    // "[V6]" and "80", ":80" an empty host.
    const auto colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 == address.size()) {
        throw ListenError("not HOST:PORT or :PORT");
    }
    std::string host = address.substr(0, colon);
    const std::string service = address.substr(colon + 1);
    // getaddrinfo takes an IPv6 address without its brackets.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    char* end = nullptr;
    const long number = std::strtol(service.c_str(), &end, 10);
    // Text after the digits is refused, and a number too long for strtol comes back as the largest
    // long, so it fails the range check too. Port 0 is allowed and lets the system choose.
    if (*end != '\0' || number < 0 || number > 65535) {
        throw ListenError("the port \"" + service + "\" is not a number from 0 to 65535");
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    // Every interface: IPv6 and IPv4 on one socket where the system has IPv6.
    hints.ai_family = host.empty() ? AF_INET6 : AF_UNSPEC;
    addrinfo* found = nullptr;
    int status =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
    // Asked again for IPv4 alone; a named host was already looked up in both families.
    if (status != 0 && host.empty()) {
        hints.ai_family = AF_INET;
        status = ::getaddrinfo(nullptr, service.c_str(), &hints, &found);
    }
    if (status != 0) {
        throw ListenError(::gai_strerror(status));
    }
    std::string reason;
    int fd = -1;
    // The first address that can be bound and listened on is taken. If none can, the last failure
    // is the one reported.
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = systemError("socket");
            continue;
        }
        // Lets a restarted program bind its port while old connections still linger in TIME_WAIT.
        const int on = 1;
        const int off = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6 && host.empty()) {
            ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 16) != 0) {
            // Taken before the close, which may change errno.
            reason = systemError(errno == EADDRINUSE || errno == EACCES || errno == EADDRNOTAVAIL
                                     ? "bind"
                                     : "listen");
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        throw ListenError(reason);
    }
    // The socket is asked for its port, since with port 0 the number is known only after bind.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                             : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return fd;
}

MHD_Result answer(MHD_Connection* connection, unsigned status, const std::string& body,
                  const char* contentType) {
    // Copied, because the response is sent after this function returns, when the caller's body may
    // be gone.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    // MHD_NO makes the library close the connection without an answer.
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
    // One request per connection, so that a connection's age bounds its request.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, MHD_HTTP_METHOD_GET);
    }
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // Gives up this function's reference; a queued response is kept by the library until it is
    // sent.
    MHD_destroy_response(response);
    return queued;
}

} // namespace

// The library keeps this object's address for its callbacks, so it lives on the heap and must
// outlast the running daemon.
struct MetricsServer::Daemon {
    Render render;
    MHD_Daemon* mhd = nullptr;
    std::list<Accepted> accepted;

    // The path is checked before the method: a POST to another path gets 404, a POST to /metrics
    // 405. The page is rendered afresh for each GET.
    static MHD_Result onRequest(void* self, MHD_Connection* connection, const char* url,
                                const char* method, const char*, const char*, std::size_t*,
                                void**) {
        constexpr const char* kText = "text/plain; charset=utf-8";
        if (std::string_view(url) != "/metrics") {
            return answer(connection, MHD_HTTP_NOT_FOUND, "Not found: only /metrics is served\n",
                          kText);
        }
        if (std::string_view(method) != MHD_HTTP_METHOD_GET) {
            return answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed\n", kText);
        }
        return answer(connection, MHD_HTTP_OK, static_cast<Daemon*>(self)->render(), kContentType);
    }

    // The library keeps the entry's address as the connection's context and hands it back at the
    // end. That needs a list, whose entries stay in place while others come and go. Entries are
    // matched by address, as a descriptor's number can be used again.
    static void onConnection(void* self, MHD_Connection* connection, void** context,
                             MHD_ConnectionNotificationCode code) {
        auto& list = static_cast<Daemon*>(self)->accepted;
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            list.push_back({info->connect_fd, Clock::now()});
            *context = &list.back();
        } else {
            list.remove_if([&](const Accepted& a) { return &a == *context; });
        }
    }

    // A connection older than its limit is shut down under its client; the
    // next run sees its end and closes it.
    void cutOldConnections() {
        // Age counts from acceptance. The library's own timeout counts idle time, which a client
        // sending a byte now and then would keep resetting.
        const auto limit = Clock::now() - std::chrono::seconds(kConnectionSeconds);
        for (Accepted& a : accepted) {
            if (!a.cut && a.since <= limit) {
                ::shutdown(a.fd, SHUT_RDWR);
                a.cut = true;
            }
        }
    }
};

MetricsServer::MetricsServer(const std::string& address, Render render)
    : daemon_(std::make_unique<Daemon>()) {
    daemon_->render = std::move(render);
    const int fd = listenOn(address, port_);
    // Without a flag for an internal thread the library does nothing by itself; run must drive it.
    // The port argument is 0 because the socket is already listening, and once started the daemon
    // owns that socket.
    daemon_->mhd = MHD_start_daemon(
        MHD_USE_EPOLL, 0, nullptr, nullptr, &Daemon::onRequest, daemon_.get(),
        MHD_OPTION_LISTEN_SOCKET, fd, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(kConnections), MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(kConnectionSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kRequestBytes, MHD_OPTION_NOTIFY_CONNECTION, &Daemon::onConnection, daemon_.get(),
        MHD_OPTION_END);
    if (daemon_->mhd == nullptr) {
        ::close(fd);
        throw ListenError("the HTTP server did not start");
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started last, as run uses both the daemon and the eventfd.
    thread_ = std::thread([this] { run(); });
}

MetricsServer::~MetricsServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_, &one, sizeof one);
    // MHD_stop_daemon must not run beside MHD_run, so the thread ends first.
    thread_.join();
    MHD_stop_daemon(daemon_->mhd);
    ::close(wake_);
}

void MetricsServer::run() {
    const int events = MHD_get_daemon_info(daemon_->mhd, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd;
    pollfd watched[] = {{events, POLLIN, 0}, {wake_, POLLIN, 0}};
    // The eventfd is not read, so once written it stays readable and the next poll reports it. The
    // round under way is still finished.
    while (watched[1].revents == 0) {
        // At least once a second, for the connections' age.
        MHD_UNSIGNED_LONG_LONG wait = 1000;
        // MHD_NO means that the library has no deadline of its own. A wait of 0 means work is
        // pending, and poll then returns at once.
        if (MHD_get_timeout(daemon_->mhd, &wait) != MHD_YES || wait > 1000) {
            wait = 1000;
        }
        ::poll(watched, 2, static_cast<int>(wait));
        // Run even when poll saw nothing, so that the library can handle its timeouts.
        MHD_run(daemon_->mhd);
        daemon_->cutOldConnections();
    }
}

std::unique_ptr<MetricsServer>
serveFromEnvironment(const std::string& program, const Published& figures,
                     const std::function<void(const std::string&)>& say) {
    const char* address = std::getenv("PLENX_METRICS");
    // Unset or empty turns metrics off without a message.
    if (address == nullptr || *address == '\0') {
        return nullptr;
    }
    try {
        // The server holds a reference to figures, which must therefore outlive it.
        return std::make_unique<MetricsServer>(address, [&figures] {
            Exposition process;
            addProcessFigures(process);
            const auto latest = figures.latest();
            // With nothing in latest, the page consists of the process figures alone.
            return (latest ? *latest : std::string()) + process.text();
        });
    } catch (const ListenError& error) {
        // A bad or busy address is reported and the program goes on without metrics; other
        // exceptions pass to the caller.
        say(program + ": metrics not served on " + address + ": " + error.what());
        return nullptr;
    }
}

} // namespace plenx::metrics
