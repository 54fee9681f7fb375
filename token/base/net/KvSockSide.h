#pragma once
// What the client and server sides share: their process-wide state and the operations that
// work alike on both.

#include <netinet/in.h>

#include <cstdint>
#include <mutex>

#include "base/net/KvSock.h"

struct KvSockSide {
    std::mutex lock;
    uint32_t mode = KV_SOCK_TCP;
    sockaddr_in peer{};  // UDP: where sends go
};

// The system error of the last failed call, never 0.
uint32_t KvSockSysError();
uint32_t KvSockParseAddress(const char* text, uint16_t port, sockaddr_in* out);
// A new socket of the mode's type (close-on-exec) into *fd.
uint32_t KvSockNew(uint32_t mode, int* fd);
// SO_REUSEADDR, then a bind to any local address at the port.
uint32_t KvSockBindAny(int fd, uint16_t port);

uint32_t KvSockSideSend(KvSockSide* side, uint64_t socket, const uint8_t* bytes, uint32_t length);
uint32_t KvSockSideRecv(KvSockSide* side, uint64_t socket, uint8_t* buffer, uint32_t* size);
uint32_t KvSockGetTimeout(uint64_t socket, uint32_t kind, uint32_t* seconds);
uint32_t KvSockSetTimeout(uint64_t socket, uint32_t kind, const uint32_t* seconds);
uint32_t KvSockGetPeer(uint64_t socket, KvSockPeer* peer);
