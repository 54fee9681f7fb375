#pragma once
// The one writer of the kit's HTTP requests. Every request the kit sends, whatever its peer
// (signing server, time-stamp authority, CRL distribution point, OCSP responder, a server an
// application names), has this form and no other:
//   "<GET|POST> <path> HTTP/1.0", CR LF
//   "Host: <host>:<port>" (the posts) or "Host: <host>" (the revocation fetches), CR LF
//   the caller's header block, each line ending in CR LF
//   "Content-Length: <n>", CR LF (POST only)
//   CR LF and the body (POST only)
// There is no Connection header: HTTP/1.0 closes, and the close ends the reply.

#include <cstddef>
#include <string>

enum class DravHttpMethod { kGet, kPost };

struct DravHttpRequest {
    // Where it goes.
    const char* host = nullptr;
    int port = 0;
    bool tls = false;
    // What is sent.
    DravHttpMethod method = DravHttpMethod::kGet;
    const char* path = nullptr;
    bool hostWithPort = false;      // the Host header names the port too
    const char* headers = nullptr;  // the header block, or null for none
    const void* body = nullptr;     // POST: bodyLength bytes
    size_t bodyLength = 0;
};

// The request's bytes; false when host or path is null, empty or holds a control character (CR
// or LF would let it write headers of its own).
bool http_pack(const DravHttpRequest& request, std::string* text);
