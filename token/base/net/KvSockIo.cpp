// Sending, receiving, time-outs and peer queries of both sides.

#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/os/KvOs.h"
#include "base/net/KvSockSide.h"

namespace {

int Fd(uint64_t socket) {
    return static_cast<int>(socket);
}

bool ValidSocket(uint64_t socket) {
    return socket != 0 && socket <= INT32_MAX;
}

uint32_t TcpSend(int fd, const uint8_t* bytes, uint32_t length) {
    uint32_t sent = 0;
    while (sent < length) {
        const ssize_t n = send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return KvSockSysError();
        }
        sent += static_cast<uint32_t>(n);
    }
    return KV_OK;
}

// Gathers the wanted bytes; a close or a time-out ends the call with what arrived.
uint32_t TcpRecv(int fd, uint8_t* buffer, uint32_t* size) {
    const uint32_t wanted = *size;
    *size = 0;
    while (*size < wanted) {
        uint32_t ask = wanted - *size;
        if (ask > KV_SOCK_DATAGRAM_MAX) {
            ask = KV_SOCK_DATAGRAM_MAX;
        }
        const ssize_t n = recv(fd, buffer + *size, ask, 0);
        if (n > 0) {
            *size += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            return KV_ERR_PEER_GONE;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? KV_ERR_TIMEOUT : KvSockSysError();
    }
    return KV_OK;
}

uint32_t UdpRecv(KvSockSide* side, int fd, uint8_t* buffer, uint32_t* size) {
    auto* work = new (std::nothrow) uint8_t[KV_SOCK_DATAGRAM_MAX];
    if (work == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n;
    do {
        n = recvfrom(fd, work, KV_SOCK_DATAGRAM_MAX, 0, reinterpret_cast<sockaddr*>(&from),
                     &fromLen);
    } while (n < 0 && errno == EINTR);
    uint32_t rc = KV_OK;
    if (n < 0) {
        rc = errno == EAGAIN || errno == EWOULDBLOCK ? KV_ERR_TIMEOUT : KvSockSysError();
    } else {
        {
            std::lock_guard<std::mutex> hold(side->lock);
            side->peer = from;
        }
        const auto got = static_cast<uint32_t>(n);
        *size = got < *size ? got : *size;
        std::memcpy(buffer, work, *size);
    }
    delete[] work;
    return rc;
}

int Option(uint32_t kind) {
    return kind == KV_SOCK_TIMEOUT_RECV   ? SO_RCVTIMEO
           : kind == KV_SOCK_TIMEOUT_SEND ? SO_SNDTIMEO
                                          : 0;
}

}  // namespace

uint32_t KvSockSysError() {
    const uint32_t e = KvOsGetLastError();
    return e != 0 ? e : KV_ERR_INVALID_DATA;
}

uint32_t KvSockParseAddress(const char* text, uint16_t port, sockaddr_in* out) {
    if (text == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (inet_pton(AF_INET, text, &addr.sin_addr) != 1) {
        return KV_ERR_INVALID_PARAM;
    }
    *out = addr;
    return KV_OK;
}

uint32_t KvSockNew(uint32_t mode, int* fd) {
    const int type = mode == KV_SOCK_TCP ? SOCK_STREAM : SOCK_DGRAM;
    *fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    return *fd < 0 ? KvSockSysError() : KV_OK;
}

uint32_t KvSockBindAny(int fd, uint16_t port) {
    const int on = 1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        return KvSockSysError();
    }
    return KV_OK;
}

uint32_t KvSockSideSend(KvSockSide* side, uint64_t socket, const uint8_t* bytes, uint32_t length) {
    if (bytes == nullptr || !ValidSocket(socket)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t mode;
    sockaddr_in peer;
    {
        std::lock_guard<std::mutex> hold(side->lock);
        mode = side->mode;
        peer = side->peer;
    }
    if (mode == KV_SOCK_TCP) {
        return TcpSend(Fd(socket), bytes, length);
    }
    if (mode != KV_SOCK_UDP) {
        return KV_ERR_INVALID_PARAM;
    }
    const ssize_t n = sendto(Fd(socket), bytes, length, MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    return n < 0 ? KvSockSysError() : KV_OK;
}

uint32_t KvSockSideRecv(KvSockSide* side, uint64_t socket, uint8_t* buffer, uint32_t* size) {
    if (!ValidSocket(socket) || buffer == nullptr || size == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t mode;
    {
        std::lock_guard<std::mutex> hold(side->lock);
        mode = side->mode;
    }
    if (mode == KV_SOCK_TCP) {
        return TcpRecv(Fd(socket), buffer, size);
    }
    return mode == KV_SOCK_UDP ? UdpRecv(side, Fd(socket), buffer, size) : KV_ERR_INVALID_PARAM;
}

uint32_t KvSockGetTimeout(uint64_t socket, uint32_t kind, uint32_t* seconds) {
    if (!ValidSocket(socket) || seconds == nullptr || Option(kind) == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(Fd(socket), SOL_SOCKET, Option(kind), &tv, &len) != 0) {
        return KvSockSysError();
    }
    *seconds = static_cast<uint32_t>(tv.tv_sec + tv.tv_usec / 1000000);
    return KV_OK;
}

uint32_t KvSockSetTimeout(uint64_t socket, uint32_t kind, const uint32_t* seconds) {
    if (!ValidSocket(socket) || seconds == nullptr || Option(kind) == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    const auto value = static_cast<int32_t>(*seconds);
    timeval tv{};
    tv.tv_sec = value < 0 ? 0 : value;
    if (setsockopt(Fd(socket), SOL_SOCKET, Option(kind), &tv, sizeof tv) != 0) {
        return KvSockSysError();
    }
    return KV_OK;
}

uint32_t KvSockGetPeer(uint64_t socket, KvSockPeer* peer) {
    if (!ValidSocket(socket) || peer == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return KvSockSysError();
    }
    if (inet_ntop(AF_INET, &addr.sin_addr, peer->address, sizeof peer->address) == nullptr) {
        return KvSockSysError();
    }
    peer->port = ntohs(addr.sin_port);
    return KV_OK;
}

uint32_t KvSockClose(uint64_t socket) {
    if (!ValidSocket(socket)) {
        return KV_ERR_INVALID_PARAM;
    }
    return close(Fd(socket)) == 0 ? KV_OK : KvSockSysError();
}
