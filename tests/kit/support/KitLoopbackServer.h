#pragma once
// An HTTP server of the test on 127.0.0.1 (a port of its own), over TCP or TLS. Each connection
// is served by a script: the request is read (head, then the body its Content-Length names) and
// kept, the reply is written piece by piece (each piece flushed on its own, so that pieces reach
// the client in separate segments), and the connection is closed. A script may also never
// answer, for the client's time limits. The server stops with the object.

#include <openssl/ssl.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KitTest {

struct KitReplyScript {
    std::vector<std::string> pieces;  // written in order
    bool silent = false;              // read the request, then never answer until stopped
    bool closeAtOnce = false;         // close each connection as soon as it is accepted
    // When set, the one piece written is made from the request as received.
    std::function<std::string(const std::string& request)> answer = {};
};

// A reply of a status line, headers and a body, as one piece.
std::string HttpReply(int status, const std::string& body, bool withLength = true);

struct KitTlsFiles {
    std::string certificate;  // PEM, the server's certificate chain
    std::string key;          // PEM
};

class CKitLoopbackServer {
public:
    explicit CKitLoopbackServer(KitReplyScript script, const KitTlsFiles* tls = nullptr);
    ~CKitLoopbackServer();
    CKitLoopbackServer(const CKitLoopbackServer&) = delete;
    CKitLoopbackServer& operator=(const CKitLoopbackServer&) = delete;

    bool Ready() const { return port_ > 0; }
    int Port() const { return port_; }
    // The last request as received, and the name the last TLS client asked for (SNI).
    std::string LastRequest() const;
    std::string LastServerName() const;
    int Connections() const { return connections_; }

private:
    void Serve();
    void ServeOne(int fd);
    std::string ReadRequest(int fd, SSL* ssl);
    void Write(int fd, SSL* ssl, const std::string& piece);

    KitReplyScript script_;
    SSL_CTX* ctx_ = nullptr;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    mutable std::mutex lock_;
    std::string lastRequest_;
    std::string lastServerName_;
    std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then released).
int UnusedPort();

}  // namespace KitTest
