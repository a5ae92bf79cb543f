// The OSC server on loopback: packets handed in directly for the table of bad
// ones, and real UDP and TCP (SLIP) senders for the sockets.
#include "server/OscServer.h"
#include "tests/server/FakeLink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace plenx::server {
namespace {

using Bytes = std::vector<char>;

// Takes ownership of the message: it is freed here once its bytes are copied, so the caller must
// not use it again. With a null buffer lo_message_serialise allocates the block itself, which is
// why it is released with std::free.
Bytes serialised(const char* path, lo_message message) {
    std::size_t size = 0;
    void* data = lo_message_serialise(message, path, nullptr, &size);
    Bytes bytes(static_cast<char*>(data), static_cast<char*>(data) + size);
    std::free(data);
    lo_message_free(message);
    return bytes;
}

// Each variant picks its OSC type tag: a string becomes s, an int becomes i. The message made here
// needs no free of its own, because serialised() releases it.
Bytes message(const char* path, const std::vector<std::variant<int, std::string>>& args = {}) {
    lo_message m = lo_message_new();
    for (const auto& arg : args) {
        if (const auto* text = std::get_if<std::string>(&arg)) {
            lo_message_add_string(m, text->c_str());
        } else {
            lo_message_add_int32(m, std::get<int>(arg));
        }
    }
    return serialised(path, m);
}

// A message inside `depth` bundles.
Bytes nested(int depth, const char* path) {
    lo_message m = lo_message_new();
    // This innermost bundle already counts as one level, so the loop starts at 1: a depth of 4
    // makes three more bundles around it, a depth of 5 four more.
    lo_bundle inner = lo_bundle_new(LO_TT_IMMEDIATE);
    lo_bundle_add_message(inner, path, m);
    for (int level = 1; level < depth; ++level) {
        lo_bundle outer = lo_bundle_new(LO_TT_IMMEDIATE);
        lo_bundle_add_bundle(outer, inner);
        inner = outer;
    }
    std::size_t size = 0;
    void* data = lo_bundle_serialise(inner, nullptr, &size);
    Bytes bytes(static_cast<char*>(data), static_cast<char*>(data) + size);
    std::free(data);
    // Freeing from the outermost bundle also releases the inner bundles and the message, so
    // neither m nor the earlier bundles are freed on their own.
    lo_bundle_free_recursive(inner);
    return bytes;
}

// Records what the server hands on and what it logs as plain strings that tests compare whole. A
// test either calls dispatch() directly and reads the results at once, or starts the server, sends
// through real sockets and waits with waitForDelivered().
class OscServerTest : public testing::Test {
protected:
    OscServer::Deliver deliver() {
        return [this](const OscServer::Sender& sender, const RemoteRequest& request) {
            const std::lock_guard lock(mutex);
            // The slot is written down as the request carries it, counted from 0, while the
            // address counts from 1: /plenx/slot/1/go is recorded as slot 0. An address without a
            // slot gives -1.
            delivered.push_back(sender.host + " slot " + std::to_string(request.slot));
            changed.notify_all();
        };
    }
    OscServer::Note note() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            notes.push_back(line);
        };
    }
    // The count is the total since the fixture was made, not the number of new deliveries, so a
    // second wait in the same test asks for 2. Returns false when five seconds pass without
    // reaching it.
    bool waitForDelivered(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5),
                                [&] { return delivered.size() >= count; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> delivered, notes;
    // Declared after the mutex, the condition variable and the vectors, so it is destroyed before
    // them and its callbacks cannot reach members that are gone. Port 0 lets the system choose a
    // free port, which server.port() then reports.
    OscServer server{OscEndpoint{"127.0.0.1", 0}, "192.0.2.0/24", deliver(), note()};
    const OscServer::Sender local{"127.0.0.1", 0, true};
};

// Every bad packet must leave exactly one log line and deliver nothing, and good packets must
// still pass afterwards. The server is not started: dispatch() runs in the test's own thread, so
// the results are read without waiting.
TEST_F(OscServerTest, BadPacketsAreDroppedWithAReasonAndTheServerGoesOn) {
    const Bytes go = message("/plenx/slot/1/go");
    struct Case {
        const char* name;
        Bytes packet;
        const char* note; // the start of its log line
    } cases[] = {
        {"wrong type", message("/plenx/slot/1/volume", {"loud"}),
         "OSC: 127.0.0.1: /plenx/slot/1/volume takes one number, not ,s"},
        {"unknown address", message("/plenx/jump"), "OSC: 127.0.0.1: unknown address /plenx/jump"},
        {"truncated", Bytes(go.begin(), go.end() - 3),
         "OSC: a malformed packet was dropped: Invalid message"},
        {"no type tags", Bytes{'/', 'x', 0, 0}, "OSC: a malformed packet was dropped"},
        {"deep bundle", nested(5, "/plenx/slot/1/go"),
         "OSC: 127.0.0.1: /plenx/slot/1/go: bundles nested deeper than 4"},
        {"many arguments", message("/plenx/go", {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "OSC: 127.0.0.1: /plenx/go: more than 8 arguments"},
        {"too large", Bytes(OscServer::kMaxPacket + 4, 'x'),
         "OSC: a malformed packet was dropped: packet too large"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that the size check below counts the lines of this packet
        // alone.
        notes.clear();
        server.dispatch(local, c.packet.data(), c.packet.size());
        ASSERT_EQ(notes.size(), 1u) << c.name;
        // rfind with position 0 can match only at the start, which makes this a prefix test: the
        // table may leave out the end of a line.
        EXPECT_EQ(notes[0].rfind(c.note, 0), 0u) << c.name << ": " << notes[0];
    }
    EXPECT_TRUE(delivered.empty());
    // Four levels is the deepest nesting still accepted, the counterpart of the five-level case in
    // the table.
    const Bytes inBundle = nested(4, "/plenx/slot/1/go");
    server.dispatch(local, inBundle.data(), inBundle.size());
    server.dispatch(local, go.data(), go.size());
    EXPECT_EQ(delivered, (std::vector<std::string>{"127.0.0.1 slot 0", "127.0.0.1 slot 0"}));
    // Malformed are the packets that cannot be read as OSC: truncated, no type tags, too large.
    // Rejected are the four that parse but are not accepted: wrong type, unknown address, deep
    // bundle, many arguments.
    EXPECT_EQ(server.counts().malformed, 3u);
    EXPECT_EQ(server.counts().rejected, 4u);
}

TEST_F(OscServerTest, SendersOutsideTheAllowedNetworksAreDroppedAndSaidOnce) {
    const Bytes go = message("/plenx/go");
    for (const char* host : {"192.0.3.1", "192.0.3.1", "10.1.1.1", "192.0.2.5", "::1"}) {
        server.dispatch({host, 0, true}, go.data(), go.size());
    }
    EXPECT_EQ(server.counts().refused, 3u);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "OSC: messages from 192.0.3.1 are dropped: not loopback, not in "
                         "PLENX_OSC_ALLOW",
                         "OSC: messages from 10.1.1.1 are dropped: not loopback, not in "
                         "PLENX_OSC_ALLOW"}));
    EXPECT_EQ(delivered, (std::vector<std::string>{"192.0.2.5 slot -1", "::1 slot -1"}));
}

TEST_F(OscServerTest, UdpAndSlipFramedTcpReachIt) {
    server.start();
    const std::string port = std::to_string(server.port());
    // The client is a liblo server itself, so it has a port on which an answer can arrive.
    // lo_send_from sends from that same socket, and the null port lets the system choose a free
    // one.
    const lo_server client = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
    const lo_address udp = lo_address_new("127.0.0.1", port.c_str());
    lo_send_from(udp, client, LO_TT_IMMEDIATE, "/plenx/slot/2/stop", "");
    ASSERT_TRUE(waitForDelivered(1));

    // A bad message is answered on the sender's port.
    std::string error;
    // For a string argument argv[0] points at the characters themselves, hence the cast. The
    // handler must be in place before the bad message is sent, or the answer would find no method.
    lo_server_add_method(
        client, "/plenx/error", "s",
        [](const char*, const char*, lo_arg** argv, int, lo_message, void* out) {
            *static_cast<std::string*>(out) = reinterpret_cast<const char*>(argv[0]);
            return 0;
        },
        &error);
    lo_send_from(udp, client, LO_TT_IMMEDIATE, "/plenx/nothing", "");
    // Waits up to 5000 ms for one packet and returns its size in bytes, so 0 means that no answer
    // came. The handler has run by the time this returns.
    EXPECT_GT(lo_server_recv_noblock(client, 5000), 0);
    EXPECT_EQ(error, "unknown address /plenx/nothing");

    // OSC 1.1 over TCP: each packet between SLIP END bytes.
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const Bytes go = message("/plenx/slot/3/go");
    // The byte 0xC0 is the SLIP END mark. This packet holds only ASCII characters and zero bytes,
    // so nothing in it needs SLIP escaping and it can be appended as it is.
    std::string slip = "\xc0";
    slip.append(go.begin(), go.end());
    slip += "\xc0";
    ASSERT_EQ(::send(tcp, slip.data(), slip.size(), 0), static_cast<ssize_t>(slip.size()));
    // The UDP go was the first delivery and the unknown address delivered nothing, so this one is
    // the second. The socket stays open until it has arrived.
    ASSERT_TRUE(waitForDelivered(2));
    EXPECT_EQ(delivered[1], "127.0.0.1 slot 2");
    ::close(tcp);
    lo_address_free(udp);
    lo_server_free(client);
}

// The fixture's server holds its port from construction, without start(), so the second one must
// already fail in its constructor. 98 is the Linux number for EADDRINUSE.
TEST_F(OscServerTest, APortInUseFailsWithTheSystemsReason) {
    EXPECT_EQ(test::failureOf([&] {
                  OscServer second(OscEndpoint{"127.0.0.1", server.port()}, "", deliver(), note());
              }),
              "Socket error: Address already in use (98), on API 'bind'");
}

} // namespace
} // namespace plenx::server
