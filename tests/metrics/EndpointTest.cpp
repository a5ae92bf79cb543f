// The metrics server on a free port: what it answers, what it refuses, and
// that no client can hold it up; the text format's escaping.
#include "metrics/Exposition.h"
#include "metrics/MetricsServer.h"
#include "tests/metrics/HttpProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace plenx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using metrics::MetricsServer;

constexpr const char* kScrape = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";

// The status line and, for a refusal of the method, its Allow header.
std::string outcome(const std::string& response) {
    // An empty response has no CRLF, so find gives npos and substr keeps the whole empty text: a
    // connection closed without an answer comes out as "".
    std::string said = response.substr(0, response.find("\r\n"));
    // The CRLF on both sides makes the whole header line count: "Allow: GET, HEAD" would not
    // match.
    if (response.find("\r\nAllow: GET\r\n") != std::string::npos) {
        said += ", Allow: GET";
    }
    // This is the body that the callback of the endpoint test returns, so a match shows that the
    // callback's text reached the client.
    if (response.find("# TYPE up gauge\nup 1\n") != std::string::npos) {
        said += ", the figures";
    }
    return said;
}

// A client sending a byte a second: when it was dropped, and meanwhile how
// long a scrape beside it took.
std::string slowClient(int port) {
    const int slow = connectLoopback(port);
    const auto start = Clock::now();
    std::string said;
    // Each round lasts about a second, the timeout of the read below. A server that never drops
    // the client takes all 15 rounds, well past the 10 s limit, and is reported as "kept".
    for (int second = 0; second < 15; ++second) {
        // The scrape waits for the second round, when the slow connection already has one byte in
        // and is still open. sendRequest returns when the server closes or after 5 s, so an answer
        // on a connection left open also counts as late.
        if (second == 1) {
            const auto asked = Clock::now();
            const std::string answer = outcome(sendRequest(port, kScrape));
            said += "beside it: " + answer + (Clock::now() - asked < 2s ? " at once" : " late");
        }
        // Once the server has closed, a send can fail with EPIPE; MSG_NOSIGNAL keeps that from
        // raising SIGPIPE and ending the test program.
        if (::send(slow, "G", 1, MSG_NOSIGNAL) != 1) {
            break;
        }
        bool closed = false;
        // Both the pause between two bytes and the watch for the close; whatever the server sends
        // here is discarded.
        readUntilClosed(slow, 1s, &closed);
        if (closed) {
            break;
        }
    }
    ::close(slow);
    return said + (Clock::now() - start < 10s ? "; dropped within 10 s" : "; kept");
}

// All the connections the server takes, held open: the next is closed unanswered.
std::string oneTooMany(int port) {
    std::vector<int> held;
    for (int i = 0; i < MetricsServer::kConnections; ++i) {
        held.push_back(connectLoopback(port));
    }
    // Connecting succeeds as soon as the kernel has queued the connection. The pause lets the
    // server take all the held ones before the next arrives.
    std::this_thread::sleep_for(200ms);
    const std::string beyond = sendRequest(port, kScrape, 2s);
    for (const int fd : held) {
        ::close(fd);
    }
    // The server needs a moment to notice the closed connections and free their places, or the
    // last scrape could be turned away as well.
    std::this_thread::sleep_for(200ms);
    return "beyond: \"" + outcome(beyond) + "\"; after: " + outcome(sendRequest(port, kScrape));
}

TEST(MetricsEndpoint, AnswersGetMetricsAloneAndNoClientHoldsItUp) {
    // Port 0 lets the system choose, and port() then tells which one it was.
    MetricsServer server("127.0.0.1:0", [] { return std::string("# TYPE up gauge\nup 1\n"); });
    const int port = server.port();
    // The header's value alone has kRequestBytes characters, so the head exceeds that size
    // whatever else it holds.
    const std::string bigHeader = "X-Big: " + std::string(MetricsServer::kRequestBytes, 'a');
    // The lambdas run in the loop below, in table order and against the same server, so each case
    // also shows that the ones before it left the server answering.
    const struct {
        const char* what;
        std::function<std::string()> run;
        std::string expected;
    } cases[] = {
        {"a scrape", [&] { return outcome(sendRequest(port, kScrape)); },
         "HTTP/1.1 200 OK, the figures"},
        {"a scrape with a query",
         [&] { return outcome(sendRequest(port, "GET /metrics?x=1 HTTP/1.0\r\n\r\n")); },
         "HTTP/1.1 200 OK, the figures"},
        {"another path",
         [&] { return outcome(sendRequest(port, "GET /metrics/x HTTP/1.1\r\nHost: x\r\n\r\n")); },
         "HTTP/1.1 404 Not Found"},
        {"the root",
         [&] { return outcome(sendRequest(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n")); },
         "HTTP/1.1 404 Not Found"},
        {"POST",
         [&] {
             return outcome(sendRequest(
                 port, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc"));
         },
         "HTTP/1.1 405 Method Not Allowed, Allow: GET"},
        {"PUT",
         [&] {
             return outcome(sendRequest(
                 port, "PUT /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
         },
         "HTTP/1.1 405 Method Not Allowed, Allow: GET"},
        {"a head too big",
         [&] {
             return outcome(sendRequest(port, "GET /metrics HTTP/1.1\r\nHost: x\r\n" + bigHeader +
                                                  "\r\n\r\n"));
         },
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"a byte a second", [&] { return slowClient(port); },
         "beside it: HTTP/1.1 200 OK, the figures at once; dropped within 10 s"},
        {"one connection too many", [&] { return oneTooMany(port); },
         "beyond: \"\"; after: HTTP/1.1 200 OK, the figures"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.what;
    }
}

TEST(MetricsEndpoint, APortThatCannotBeHadIsRefusedWithTheReason) {
    // Keeps its port for the whole test, which is what makes the first case fail to bind.
    MetricsServer first("127.0.0.1:0", [] { return std::string(); });
    const std::string taken = "127.0.0.1:" + std::to_string(first.port());
    const struct {
        std::string address;
        std::string reason;
    } cases[] = {
        {taken, "bind: Address already in use"},
        {"127.0.0.1", "not HOST:PORT or :PORT"},
        {"127.0.0.1:http", "the port \"http\" is not a number from 0 to 65535"},
        {"192.0.2.1:0", "bind: Cannot assign requested address"},
    };
    for (const auto& c : cases) {
        try {
            MetricsServer server(c.address, [] { return std::string(); });
            // Reached only if the constructor did not throw. ADD_FAILURE records that and lets the
            // remaining addresses be tried.
            ADD_FAILURE() << c.address << " was served";
        } catch (const metrics::ListenError& error) {
            EXPECT_EQ(std::string(error.what()), c.reason) << c.address;
        }
    }
}

TEST(Exposition, LabelValuesAndNumbersAreWrittenAsTheFormatReadsThem) {
    metrics::Exposition out;
    out.family("plenx_x", "gauge", "Help with \\ and\nline.");
    out.sample("plenx_x", 0.25, {{"a", "back\\slash \"quoted\"\nnext"}, {"b", ""}});
    out.sample("plenx_x", -INFINITY);
    // Eleven digits, beyond 32 bits and beyond the six that a stream prints by default
    // (1.23457e+10): the number must come out in full.
    out.sample("plenx_x", 12345678901.0);
    out.sample("plenx_x", NAN);
    // Quotes are escaped in label values but backslash and newline in the help text too; an empty
    // label value is still written.
    EXPECT_EQ(out.text(), "# HELP plenx_x Help with \\\\ and\\nline.\n"
                          "# TYPE plenx_x gauge\n"
                          "plenx_x{a=\"back\\\\slash \\\"quoted\\\"\\nnext\",b=\"\"} 0.25\n"
                          "plenx_x -Inf\n"
                          "plenx_x 12345678901\n"
                          "plenx_x NaN\n");
}

} // namespace
} // namespace plenx::test
