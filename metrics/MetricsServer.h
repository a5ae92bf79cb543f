// Serves GET /metrics over HTTP on a thread of its own (libmicrohttpd, driven
// by this class's one thread). It is cheap and safe to leave open: any other
// path is 404, any other method 405, nothing a request says is written back;
// each connection carries one request and lasts at most kConnectionSeconds
// whatever its client sends, a request's head is held in kRequestBytes at
// most, and no more than kConnections are served at once (others are closed
// at once).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace plenx::metrics {

class Published;

// "HOST:PORT", "[V6]:PORT" or ":PORT" (every interface) that cannot be had;
// the text is the reason.
class ListenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MetricsServer {
public:
    static constexpr int kConnections = 4;
    static constexpr int kConnectionSeconds = 5;
    static constexpr std::size_t kRequestBytes = 8192;

    // Called on the server's thread for each scrape: the whole text.
    using Render = std::function<std::string()>;

    // Listens on `address`; throws ListenError.
    MetricsServer(const std::string& address, Render render);
    ~MetricsServer();
    MetricsServer(const MetricsServer&) = delete;
    MetricsServer& operator=(const MetricsServer&) = delete;

    // The port listened on (the one asked for, or the system's pick for 0).
    int port() const { return port_; }

    struct Daemon;

private:
    void run();

    std::unique_ptr<Daemon> daemon_;
    int port_ = 0;
    int wake_ = -1;
    std::thread thread_;
};

// PLENX_METRICS: a server on the address it names, serving the last text
// published in `figures` and the process's own figures; none when it is
// unset or empty. A server that cannot start is said once through `say`
// ("PROGRAM: metrics not served on ADDRESS: REASON") and the program runs on.
std::unique_ptr<MetricsServer>
serveFromEnvironment(const std::string& program, const Published& figures,
                     const std::function<void(const std::string&)>& say);

} // namespace plenx::metrics
