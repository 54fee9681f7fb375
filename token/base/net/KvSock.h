#pragma once
// Small IPv4 socket layers, a client side and a server side, each TCP (mode 0) or UDP
// (mode 1), moving raw bytes. Socket handles are file descriptors carried in a u64.
//
// Each side keeps process-wide state: the mode of its last open and, for UDP, the peer that
// sends go to (the endpoint at open, then the sender of the last datagram received, or the
// group joined). Use one open mode per side at a time.
//
// Receiving: a TCP receive gathers the wanted bytes until they are all there; it ends early
// when the peer closes (0xE060000C) or when the receive time-out set on the socket runs out
// (0xE060000B), with *size the bytes that did arrive. Without a time-out it waits for the
// bytes or the close. A UDP receive takes one datagram (at most 32,768 bytes).
//
// Results: 0; 0xE0600007 bad argument or mode; 0xE0600002 out of memory; 0xE060000B a
// connection or receive time-out; 0xE060000C the peer closed the connection; any other
// failure is the system error number. Sending to a closed connection never raises SIGPIPE.

#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_SOCK_TCP = 0;
constexpr uint32_t KV_SOCK_UDP = 1;
constexpr uint32_t KV_SOCK_TIMEOUT_RECV = 1;
constexpr uint32_t KV_SOCK_TIMEOUT_SEND = 2;
constexpr uint32_t KV_SOCK_CONNECT_SECONDS = 5;
constexpr uint32_t KV_SOCK_DATAGRAM_MAX = 32768;
constexpr uint32_t KV_SOCK_ADDRESS_SIZE = 64;

struct KvSockEndpoint {
    const char* address;  // dotted IPv4
    uint16_t port;
    uint32_t backlog;  // server TCP only
};

struct KvSockPeer {
    char address[KV_SOCK_ADDRESS_SIZE];
    uint16_t port;
};

uint32_t KvSockClientInit();
// TCP: connects, waiting at most 5 seconds. UDP: binds any local address at the endpoint's
// port and sends to the endpoint. A bad mode is still stored (later calls refuse it).
uint32_t KvSockClientOpen(uint32_t mode, const KvSockEndpoint* endpoint, uint64_t* socket);
uint32_t KvSockClientSend(uint64_t socket, const uint8_t* bytes, uint32_t length);
// *size: the wanted size on entry, the received size on return.
uint32_t KvSockClientRecv(uint64_t socket, uint8_t* buffer, uint32_t* size);
// Whole seconds; setting takes *seconds as a signed value, a negative one as 0.
uint32_t KvSockClientGetTimeout(uint64_t socket, uint32_t kind, uint32_t* seconds);
uint32_t KvSockClientSetTimeout(uint64_t socket, uint32_t kind, const uint32_t* seconds);
// Joins a multicast group on any interface with loop-back on; sends then go to the group.
uint32_t KvSockClientJoinGroup(uint64_t socket, const char* group);
uint32_t KvSockClientGetPeer(uint64_t socket, KvSockPeer* peer);

uint32_t KvSockServerInit();
// TCP: binds any local address at the endpoint's port and listens with its backlog. UDP: an
// unbound socket that sends to the endpoint.
uint32_t KvSockServerOpen(uint32_t mode, const KvSockEndpoint* endpoint, uint64_t* socket);
uint32_t KvSockServerAccept(uint64_t listening, uint64_t* socket);
uint32_t KvSockServerSend(uint64_t socket, const uint8_t* bytes, uint32_t length);
uint32_t KvSockServerRecv(uint64_t socket, uint8_t* buffer, uint32_t* size);
uint32_t KvSockServerGetTimeout(uint64_t socket, uint32_t kind, uint32_t* seconds);
uint32_t KvSockServerSetTimeout(uint64_t socket, uint32_t kind, const uint32_t* seconds);
uint32_t KvSockServerGetPeer(uint64_t socket, KvSockPeer* peer);

// Closes a socket handle either side handed out.
uint32_t KvSockClose(uint64_t socket);
