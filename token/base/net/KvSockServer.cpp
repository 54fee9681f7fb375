#include <errno.h>
#include <sys/socket.h>

#include "base/net/KvSockFd.h"
#include "base/net/KvSockSide.h"

namespace {

KvSockSide g_server;

}  // namespace

uint32_t KvSockServerInit() {
    return KV_OK;
}

uint32_t KvSockServerOpen(uint32_t mode, const KvSockEndpoint* endpoint, uint64_t* socket) {
    {
        std::lock_guard<std::mutex> hold(g_server.lock);
        g_server.mode = mode;
    }
    if (mode != KV_SOCK_TCP && mode != KV_SOCK_UDP) {
        return KV_ERR_INVALID_PARAM;
    }
    if (endpoint == nullptr || socket == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvSockFd fd;
    uint32_t rc = KV_OK;
    if (mode == KV_SOCK_UDP) {
        sockaddr_in peer{};
        rc = KvSockParseAddress(endpoint->address, endpoint->port, &peer);
        if (rc == KV_OK) {
            rc = KvSockNew(mode, fd.out());
        }
        if (rc == KV_OK) {
            std::lock_guard<std::mutex> hold(g_server.lock);
            g_server.peer = peer;
        }
    } else {
        rc = KvSockNew(mode, fd.out());
        if (rc == KV_OK) {
            rc = KvSockBindAny(fd.get(), endpoint->port);
        }
        if (rc == KV_OK && listen(fd.get(), static_cast<int>(endpoint->backlog)) != 0) {
            rc = KvSockSysError();
        }
    }
    if (rc == KV_OK) {
        *socket = static_cast<uint64_t>(fd.release());
    }
    return rc;
}

uint32_t KvSockServerAccept(uint64_t listening, uint64_t* socket) {
    if (listening == 0 || listening > INT32_MAX || socket == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    int fd;
    do {
        fd = accept4(static_cast<int>(listening), nullptr, nullptr, SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return KvSockSysError();
    }
    *socket = static_cast<uint64_t>(fd);
    return KV_OK;
}

uint32_t KvSockServerSend(uint64_t socket, const uint8_t* bytes, uint32_t length) {
    return KvSockSideSend(&g_server, socket, bytes, length);
}

uint32_t KvSockServerRecv(uint64_t socket, uint8_t* buffer, uint32_t* size) {
    return KvSockSideRecv(&g_server, socket, buffer, size);
}

uint32_t KvSockServerGetTimeout(uint64_t socket, uint32_t kind, uint32_t* seconds) {
    return KvSockGetTimeout(socket, kind, seconds);
}

uint32_t KvSockServerSetTimeout(uint64_t socket, uint32_t kind, const uint32_t* seconds) {
    return KvSockSetTimeout(socket, kind, seconds);
}

uint32_t KvSockServerGetPeer(uint64_t socket, KvSockPeer* peer) {
    return KvSockGetPeer(socket, peer);
}
