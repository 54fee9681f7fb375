#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include "base/net/KvSockFd.h"
#include "base/net/KvSockSide.h"

namespace {

KvSockSide g_client;

// A non-blocking connect, waited for at most 5 seconds; the socket is blocking again
// afterwards, so that receives wait for data and their time-out applies.
uint32_t Connect(int fd, const sockaddr_in& to) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return KvSockSysError();
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            return KvSockSysError();
        }
        pollfd p{fd, POLLOUT, 0};
        int n;
        do {
            n = poll(&p, 1, KV_SOCK_CONNECT_SECONDS * 1000);
        } while (n < 0 && errno == EINTR);
        int error = 0;
        socklen_t len = sizeof error;
        if (n <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            return KV_ERR_TIMEOUT;
        }
    }
    return fcntl(fd, F_SETFL, flags) == 0 ? KV_OK : KvSockSysError();
}

}  // namespace

uint32_t KvSockClientInit() {
    return KV_OK;
}

uint32_t KvSockClientOpen(uint32_t mode, const KvSockEndpoint* endpoint, uint64_t* socket) {
    {
        std::lock_guard<std::mutex> hold(g_client.lock);
        g_client.mode = mode;
    }
    if (mode != KV_SOCK_TCP && mode != KV_SOCK_UDP) {
        return KV_ERR_INVALID_PARAM;
    }
    if (endpoint == nullptr || socket == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    sockaddr_in to{};
    uint32_t rc = KvSockParseAddress(endpoint->address, endpoint->port, &to);
    KvSockFd fd;
    if (rc == KV_OK) {
        rc = KvSockNew(mode, fd.out());
    }
    if (rc == KV_OK && mode == KV_SOCK_UDP) {
        rc = KvSockBindAny(fd.get(), endpoint->port);
        if (rc == KV_OK) {
            std::lock_guard<std::mutex> hold(g_client.lock);
            g_client.peer = to;
        }
    } else if (rc == KV_OK) {
        rc = Connect(fd.get(), to);
    }
    if (rc == KV_OK) {
        *socket = static_cast<uint64_t>(fd.release());
    }
    return rc;
}

uint32_t KvSockClientSend(uint64_t socket, const uint8_t* bytes, uint32_t length) {
    return KvSockSideSend(&g_client, socket, bytes, length);
}

uint32_t KvSockClientRecv(uint64_t socket, uint8_t* buffer, uint32_t* size) {
    return KvSockSideRecv(&g_client, socket, buffer, size);
}

uint32_t KvSockClientGetTimeout(uint64_t socket, uint32_t kind, uint32_t* seconds) {
    return KvSockGetTimeout(socket, kind, seconds);
}

uint32_t KvSockClientSetTimeout(uint64_t socket, uint32_t kind, const uint32_t* seconds) {
    return KvSockSetTimeout(socket, kind, seconds);
}

uint32_t KvSockClientJoinGroup(uint64_t socket, const char* group) {
    sockaddr_in addr{};
    if (socket == 0 || socket > INT32_MAX || KvSockParseAddress(group, 0, &addr) != KV_OK) {
        return KV_ERR_INVALID_PARAM;
    }
    const int fd = static_cast<int>(socket);
    const unsigned char loop = 1;
    ip_mreq join{};
    join.imr_multiaddr = addr.sin_addr;
    join.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0 ||
        setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) {
        return KvSockSysError();
    }
    std::lock_guard<std::mutex> hold(g_client.lock);
    g_client.peer.sin_addr = addr.sin_addr;
    return KV_OK;
}

uint32_t KvSockClientGetPeer(uint64_t socket, KvSockPeer* peer) {
    return KvSockGetPeer(socket, peer);
}
