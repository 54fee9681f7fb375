#pragma once
// The kit's posts: single HTTP/1.0 POST requests through the kit's client (net/http_exchange.h),
// of JSON over TCP or TLS and of RFC 3161 queries over TCP.
//
// The request is "POST <path> HTTP/1.0", "Host: <host>:<port>", a fixed header block,
// "Content-Length: <n>", a blank line and the body. The reply's status must be 2xx (an error
// page is not a reply) and its body, after the first blank line, must be shorter than the
// caller's capacity; a Content-Length the server sends must be met.
//
// Results: 0 with the reply body in the buffer and its length written back (a NUL follows a
// JSON reply's text); -1 when the capacity is below 1 or memory is short; DRAV_E_INVALID_ARGUMENT
// for a missing host or path, or one holding a control character (CR or LF would let it write
// headers); DRAV_E_HTTP when the exchange fails; for the plain posts, the negative value of a
// read that failed; for the time-stamp post, 55 when the request cannot be written. Nothing is
// written to the caller's buffer or length unless the result is 0.

#include <cstdint>

#include "drav_export.h"
#include "net/http_exchange.h"

// The header blocks of the JSON requests and of the time-stamp requests.
DRAV_EXPORT const char* HttpsPostHeaders;
DRAV_EXPORT const char* HttpsPostHeadersForTimeStamp;

// JSON over TCP and over TLS.
long http_post(const char* host, int port, const char* path, const char* body, uint32_t bodyLength,
               char* reply, uint32_t* replyLength);
long https_post(const char* host, int port, const char* path, const char* body, uint32_t bodyLength,
                char* reply, uint32_t* replyLength);

// An RFC 3161 query over TCP; the binary reply (which may hold zero bytes) must be at least 10
// bytes with the headers and start with a non-zero byte.
long http_post_timestamp(const char* host, int port, const char* path, const unsigned char* body,
                         uint32_t bodyLength, unsigned char* reply, uint32_t* replyLength);

constexpr DravNetTimeouts DRAV_NET_DEFAULT_TIMEOUTS = {10000, 30000, 120000};
// Replaces the posts' time limits for the posts that start afterwards (the tests shorten them).
void drav_c_net_setTimeouts(const DravNetTimeouts& timeouts);
