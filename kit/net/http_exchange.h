#pragma once
// The kit's HTTP client: one request on a connection of its own, over TCP or TLS. The request is
// written (net/http_request.h), the connection made, the request sent whole, and the reply read
// (net/http_reply.h) until it is complete, the peer closes, or reading cannot help. Connecting,
// every wait for the peer and the whole exchange are bounded in time. TLS verifies the server:
// its chain against the default trust store (so SSL_CERT_FILE can name another), its name
// against the host, and names the host to it (SNI) unless the host is an address. No proxy,
// no redirect, no decoding of a transfer coding: the server asked is the server that answers.

#include "net/http_reply.h"
#include "net/http_request.h"

// The time limits in milliseconds: connecting, any one wait for the peer, the whole exchange.
struct DravNetTimeouts {
    int connectMs;
    int waitMs;
    int totalMs;
};

// The step an exchange failed at.
enum class DravHttpStep {
    kDone,     // the reply is read: whether it is taken is the reply's to say
    kRequest,  // the request could not be written (net/http_request.h)
    kConnect,  // no connection, or (TLS) no verified server
    kSend,     // the peer did not take the whole request in time
    kReceive,  // reading failed or timed out
};

struct DravHttpOutcome {
    DravHttpStep failed = DravHttpStep::kDone;
    int readResult = 0;  // kReceive: BIO_read's failure, or -1 for a time-out
    bool timedOut = false;
};

DravHttpOutcome drav_c_http_exchange(const DravHttpRequest& request,
                                     const DravNetTimeouts& timeouts, CHttpReply* reply);
