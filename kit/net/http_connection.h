#pragma once
// One connection of an exchange: a connect BIO in non-blocking mode, with an SSL BIO on top for
// TLS, every wait bounded by poll. Writing to a peer that has gone raises no SIGPIPE in the
// application.

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/http_exchange.h"
#include "net/http_reply.h"

class CHttpConnection {
public:
    CHttpConnection(const char* host, int port, bool tls, const DravNetTimeouts& timeouts);
    ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // TCP connection, and for TLS the handshake with the server's verification.
    bool Connect();
    // The whole request; false when the peer cannot take it in time.
    bool Send(const std::string& request);
    // Reads until the reply is complete, the peer closes, or reading cannot help (the reply is
    // hopeless). The last read's result: 0 at the end of the stream or when complete or
    // hopeless, a negative value for a failed read (BIO_read's own, or -1 for a time-out).
    int Receive(CHttpReply* reply);
    // True when the last failure was a time-out.
    bool TimedOut() const { return timedOut_; }

private:
    // Waits until bio can go on in the direction it asked for; false on time-out.
    bool Wait(BIO* bio);
    int RemainingMs(int limitMs) const;

    std::string host_;
    std::string target_;
    bool tls_;
    DravNetTimeouts timeouts_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point phaseEnd_;
    SSL_CTX* ctx_ = nullptr;
    BIO* bio_ = nullptr;  // the chain's top: the SSL BIO, or the connect BIO
    bool timedOut_ = false;
};
