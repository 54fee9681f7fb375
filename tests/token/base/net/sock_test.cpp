// The socket sides against each other on 127.0.0.1 only: TCP and UDP round trips, a peer
// that closes early, time-outs, a connection that is never accepted, and the UDP peer
// following the last sender.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

#include "KvTestWait.h"
#include "base/net/KvSock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Generous bound on every receive, so a fault shows as a failure instead of a hang.
// For a peer thread's answer (times the tests' time scale).
const uint32_t kRecvLimitSeconds = static_cast<uint32_t>(kvtest::ScaledMs(30000) / 1000);

// Reads back the port the system picked when a socket was bound to port 0. sin_port is in network
// byte order, hence ntohs.
uint16_t LocalPort(uint64_t socket) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Returns void because ASSERT_EQ can only be used in such a function. A failure here leaves Limit
// but not the test that called it.
void Limit(uint64_t socket) {
    const uint32_t seconds = kRecvLimitSeconds;
    ASSERT_EQ(KvSockClientSetTimeout(socket, KV_SOCK_TIMEOUT_RECV, &seconds), KV_OK);
}

// A listening server on an ephemeral port.
struct Listener {
    Listener(uint32_t backlog = 4) {
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The port is known only once the socket is open.
        const KvSockEndpoint any{"127.0.0.1", 0, backlog};
        EXPECT_EQ(KvSockServerOpen(KV_SOCK_TCP, &any, &socket), KV_OK);
        port = LocalPort(socket);
    }
    // Closes the listening socket only; an accepted connection is closed by the code that accepted
    // it.
    ~Listener() { KvSockClose(socket); }
    uint64_t socket = 0;
    uint16_t port = 0;
};

// The caller owns the returned socket and has to close it.
uint64_t Connect(uint16_t port) {
    const KvSockEndpoint to{"127.0.0.1", port, 0};
    uint64_t s = 0;
    EXPECT_EQ(KvSockClientOpen(KV_SOCK_TCP, &to, &s), KV_OK);
    return s;
}

// The server side runs in its own thread because accept and receive block. The listener is open
// before either side starts, so it does not matter whether the accept or the connect comes first.
TEST(Sock, TcpRoundTrip) {
    Listener server;
    const size_t kSize = 100000;  // several receives of at most 32,768 bytes
    auto echo = std::async(std::launch::async, [&] {
        uint64_t conn = 0;
        EXPECT_EQ(KvSockServerAccept(server.socket, &conn), KV_OK);
        const uint32_t seconds = kRecvLimitSeconds;
        KvSockServerSetTimeout(conn, KV_SOCK_TIMEOUT_RECV, &seconds);
        Bytes got(kSize);
        uint32_t n = static_cast<uint32_t>(got.size());
        // One call gathers the whole message over several receives; n carries the wanted size in
        // and the received size out.
        EXPECT_EQ(KvSockServerRecv(conn, got.data(), &n), KV_OK);
        EXPECT_EQ(n, kSize);
        // The answer is the complement of the data, so the client cannot mistake its own bytes for
        // a reply.
        for (auto& b : got) {
            b = static_cast<uint8_t>(~b);
        }
        EXPECT_EQ(KvSockServerSend(conn, got.data(), n), KV_OK);
        KvSockPeer peer{};
        EXPECT_EQ(KvSockServerGetPeer(conn, &peer), KV_OK);
        EXPECT_STREQ(peer.address, "127.0.0.1");
        KvSockClose(conn);
    });
    const uint64_t client = Connect(server.port);
    Limit(client);
    Bytes data(kSize);
    for (size_t i = 0; i < kSize; ++i) {
        // i * 7 alone repeats every 256 bytes, which would hide lost or swapped blocks. The second
        // term differs for each 512-byte block: bytes 0 and 256 are both 0, but byte 512 is 1.
        data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    }
    // The server answers only after it has everything, so the two sides never both wait in a send
    // for the other to read.
    ASSERT_EQ(KvSockClientSend(client, data.data(), static_cast<uint32_t>(kSize)), KV_OK);
    Bytes back(kSize);
    uint32_t n = static_cast<uint32_t>(kSize);
    ASSERT_EQ(KvSockClientRecv(client, back.data(), &n), KV_OK);
    ASSERT_EQ(n, kSize);
    // Stops at the first wrong byte and prints its index, instead of reporting up to 100,000
    // failures.
    for (size_t i = 0; i < kSize; ++i) {
        ASSERT_EQ(back[i], static_cast<uint8_t>(~data[i])) << i;
    }
    KvSockPeer peer{};
    ASSERT_EQ(KvSockClientGetPeer(client, &peer), KV_OK);
    EXPECT_EQ(peer.port, server.port);
    // Waits for the server thread to finish before the client socket is closed.
    echo.get();
    KvSockClose(client);
}

TEST(Sock, PeerClosingEarlyEndsTheReceive) {
    Listener server;
    auto early = std::async(std::launch::async, [&] {
        uint64_t conn = 0;
        EXPECT_EQ(KvSockServerAccept(server.socket, &conn), KV_OK);
        const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        EXPECT_EQ(KvSockServerSend(conn, ten, sizeof ten), KV_OK);
        KvSockClose(conn);
    });
    const uint64_t client = Connect(server.port);
    Limit(client);
    // Waiting here makes sure that the ten bytes are sent and the connection is closed before the
    // receive starts.
    early.get();
    Bytes buf(100);
    uint32_t n = 100;
    // A peer that leaves early is an error, but the bytes that did arrive are delivered and
    // counted in n. The next receive finds nothing and reports 0.
    EXPECT_EQ(KvSockClientRecv(client, buf.data(), &n), KV_ERR_PEER_GONE);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(buf[9], 10);
    n = 100;
    EXPECT_EQ(KvSockClientRecv(client, buf.data(), &n), KV_ERR_PEER_GONE);
    EXPECT_EQ(n, 0u);
    // Writing to the closed connection fails with the system's error and no SIGPIPE.
    uint32_t rc = KV_OK;
    // The first sends can succeed, since the system accepts the data before the peer's reset comes
    // back. The loop goes on until the error shows.
    for (int i = 0; i < 100 && rc == KV_OK; ++i) {
        rc = KvSockClientSend(client, buf.data(), 100);
    }
    EXPECT_NE(rc, KV_OK);
    KvSockClose(client);
}

TEST(Sock, ReceiveTimeoutAndTimeoutValues) {
    Listener server;
    // Declared before the future, so it outlives the thread that waits on it.
    std::promise<void> done;
    auto silent = std::async(std::launch::async, [&] {
        uint64_t conn = 0;
        EXPECT_EQ(KvSockServerAccept(server.socket, &conn), KV_OK);
        done.get_future().wait();  // keeps the connection open and quiet
        KvSockClose(conn);
    });
    const uint64_t client = Connect(server.port);
    // A negative number of seconds is stored as 0, which for a socket means no time limit.
    uint32_t seconds = static_cast<uint32_t>(-5);
    ASSERT_EQ(KvSockClientSetTimeout(client, KV_SOCK_TIMEOUT_RECV, &seconds), KV_OK);
    ASSERT_EQ(KvSockClientGetTimeout(client, KV_SOCK_TIMEOUT_RECV, &seconds), KV_OK);
    EXPECT_EQ(seconds, 0u);
    // The send limit is kept apart from the receive limit. The variable is cleared before reading
    // back, so the 3 must come from the socket.
    seconds = 3;
    ASSERT_EQ(KvSockClientSetTimeout(client, KV_SOCK_TIMEOUT_SEND, &seconds), KV_OK);
    seconds = 0;
    ASSERT_EQ(KvSockClientGetTimeout(client, KV_SOCK_TIMEOUT_SEND, &seconds), KV_OK);
    EXPECT_EQ(seconds, 3u);
    EXPECT_EQ(KvSockClientGetTimeout(client, 3, &seconds), KV_ERR_INVALID_PARAM);
    // Needed for the receive below, because the limit of 0 set earlier would let it wait forever.
    seconds = 1;
    ASSERT_EQ(KvSockClientSetTimeout(client, KV_SOCK_TIMEOUT_RECV, &seconds), KV_OK);
    uint8_t buf[4];
    uint32_t n = sizeof buf;
    EXPECT_EQ(KvSockClientRecv(client, buf, &n), KV_ERR_TIMEOUT);
    EXPECT_EQ(n, 0u);
    // Lets the server thread close its connection; it must come before get(), which would
    // otherwise wait without end.
    done.set_value();
    silent.get();
    KvSockClose(client);
}

TEST(Sock, ConnectionNeverAcceptedTimesOut) {
    // A backlog of 0 with no accept: once its queue is full the system drops further
    // connection requests, so a connect cannot complete.
    Listener server(0);
    std::vector<int> fillers;
    bool full = false;
    // Fills the queue with up to 16 connection attempts. Their sockets do not block, so connect
    // returns at once, and poll then shows whether the connection was made.
    for (int i = 0; i < 16 && !full; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        fillers.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        // No event within 500 ms means that this attempt is still pending, so the queue is full.
        full = poll(&p, 1, 500) == 0;
    }
    // Some systems complete every connection, and the time-out cannot be provoked there. The
    // sockets are closed first because GTEST_SKIP returns from the test.
    if (!full) {
        for (int fd : fillers) {
            close(fd);
        }
        GTEST_SKIP() << "the system completed every connection";
    }
    const KvSockEndpoint to{"127.0.0.1", server.port, 0};
    uint64_t s = 0;
    // The open call limits the connect by itself; no time-out was set by the caller.
    EXPECT_EQ(KvSockClientOpen(KV_SOCK_TCP, &to, &s), KV_ERR_TIMEOUT);
    // The fillers have to stay open until now, as they are what keeps the queue full.
    for (int fd : fillers) {
        close(fd);
    }
}

// With UDP the client's endpoint is the address it listens on, while the server's endpoint is
// where it sends to. So the client is opened first and the server gets its port.
TEST(Sock, UdpPeerFollowsTheLastSender) {
    const KvSockEndpoint any{"127.0.0.1", 0, 0};
    uint64_t client = 0;
    ASSERT_EQ(KvSockClientOpen(KV_SOCK_UDP, &any, &client), KV_OK);
    Limit(client);
    const KvSockEndpoint toClient{"127.0.0.1", LocalPort(client), 0};
    uint64_t server = 0;
    ASSERT_EQ(KvSockServerOpen(KV_SOCK_UDP, &toClient, &server), KV_OK);
    const uint32_t seconds = kRecvLimitSeconds;
    ASSERT_EQ(KvSockServerSetTimeout(server, KV_SOCK_TIMEOUT_RECV, &seconds), KV_OK);

    const std::string ping = "ping";
    ASSERT_EQ(KvSockServerSend(server, reinterpret_cast<const uint8_t*>(ping.data()), 4), KV_OK);
    uint8_t buf[64];
    uint32_t n = 2;  // a datagram longer than the room is cut to it
    // The rest of the datagram is dropped, not kept for later: the client's next receive gives
    // "new" and not "ng".
    ASSERT_EQ(KvSockClientRecv(client, buf, &n), KV_OK);
    EXPECT_EQ(std::string(buf, buf + n), "pi");
    // The client now answers the server's socket.
    ASSERT_EQ(KvSockClientSend(client, reinterpret_cast<const uint8_t*>("pong"), 4), KV_OK);
    n = sizeof buf;
    ASSERT_EQ(KvSockServerRecv(server, buf, &n), KV_OK);
    EXPECT_EQ(std::string(buf, buf + n), "pong");

    // A datagram from a new sender turns the client's sends to that sender.
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in clientAddr{};
    clientAddr.sin_family = AF_INET;
    clientAddr.sin_port = htons(LocalPort(client));
    clientAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The first sendto gives this unbound socket a port of its own, and that is the address the
    // client has to answer.
    ASSERT_EQ(sendto(other, "new", 3, 0, reinterpret_cast<const sockaddr*>(&clientAddr),
                     sizeof clientAddr),
              3);
    n = sizeof buf;
    ASSERT_EQ(KvSockClientRecv(client, buf, &n), KV_OK);
    EXPECT_EQ(std::string(buf, buf + n), "new");
    ASSERT_EQ(KvSockClientSend(client, reinterpret_cast<const uint8_t*>("hi"), 2), KV_OK);
    // This socket was made directly, so it needs its own limit to keep the receive below from
    // hanging.
    timeval tv{kRecvLimitSeconds, 0};
    setsockopt(other, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // Zeroed so that the two received bytes form a terminated string.
    char got[8] = {};
    EXPECT_EQ(recv(other, got, sizeof got, 0), 2);
    EXPECT_STREQ(got, "hi");
    close(other);
    KvSockClose(server);
    KvSockClose(client);
}

TEST(Sock, BadModeStaysStored) {
    const KvSockEndpoint to{"127.0.0.1", 1, 0};
    uint64_t s = 0;
    EXPECT_EQ(KvSockClientOpen(2, &to, &s), KV_ERR_INVALID_PARAM);
    // A working datagram socket that the open call never saw: the refusals below come from the
    // mode 2 that the failed open left behind, not from the socket. Each client open sets the mode
    // anew.
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(KvSockClientSend(static_cast<uint64_t>(fd), reinterpret_cast<const uint8_t*>("x"), 1),
              KV_ERR_INVALID_PARAM);
    uint8_t buf[1];
    uint32_t n = 1;
    EXPECT_EQ(KvSockClientRecv(static_cast<uint64_t>(fd), buf, &n), KV_ERR_INVALID_PARAM);
    close(fd);
    // Without a place for the socket the open is refused.
    EXPECT_EQ(KvSockClientOpen(KV_SOCK_TCP, &to, nullptr), KV_ERR_INVALID_PARAM);
    const KvSockEndpoint bad{"localhost", 1, 0};  // names are not looked up
    EXPECT_EQ(KvSockClientOpen(KV_SOCK_TCP, &bad, &s), KV_ERR_INVALID_PARAM);
    // 0 is not accepted as a socket.
    EXPECT_EQ(KvSockClientRecv(0, buf, &n), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvSockClientJoinGroup(5, "not an address"), KV_ERR_INVALID_PARAM);
}

}  // namespace
