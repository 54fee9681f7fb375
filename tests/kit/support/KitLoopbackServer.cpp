/*
 * Runs a small HTTP server, with or without TLS, on a loopback port and a thread of its own. The
 * thread takes one connection at a time, reads a whole request, stores it and then answers as the
 * script says. The test thread reads the stored request and server name under the same mutex. A
 * pipe carries the order to stop, so that the destructor can end a thread that is waiting.
 */
#include "KitLoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "KvTestWait.h"

namespace KitTest {

namespace {

constexpr int kIoTimeoutMs = 10000;

// The port in the zeroed address is 0, so the system picks a free one and getsockname tells which.
int l_listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

// Called by OpenSSL during SSL_accept, on the serving thread. arg is the pair on ServeOne's stack,
// valid because the handshake ends before ServeOne returns.
int l_serverName(SSL* ssl, int*, void* arg) {
    auto* server = static_cast<std::pair<std::mutex*, std::string*>*>(arg);
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> guard(*server->first);
    *server->second = name != nullptr ? name : "";
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// Without a length, an HTTP/1.0 client finds the end of the body by the connection closing.
std::string HttpReply(int status, const std::string& body, bool withLength) {
    std::string reply = "HTTP/1.0 " + std::to_string(status) + " Test\r\nServer: kit-test\r\n";
    if (withLength) {
        reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return reply + "\r\n" + body;
}

// Nothing listens on the port once the socket is closed, so a connection there should be refused.
// Gives 0 if no port was found.
int UnusedPort() {
    int port = 0;
    const int fd = l_listen(&port);
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

CKitLoopbackServer::CKitLoopbackServer(KitReplyScript script, const KitTlsFiles* tls)
    : script_(std::move(script)) {
    if (tls != nullptr) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr ||
            SSL_CTX_use_certificate_chain_file(ctx_, tls->certificate.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, tls->key.c_str(), SSL_FILETYPE_PEM) != 1) {
            return;
        }
        SSL_CTX_set_tlsext_servername_callback(ctx_, l_serverName);
    }
    if (pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    listen_ = l_listen(&port_);
    if (listen_ < 0) {
        port_ = 0;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

CKitLoopbackServer::~CKitLoopbackServer() {
    // The order matters: wake the thread, join it, and only then close the descriptors it polls.
    // The early returns of the constructor leave the thread unstarted, hence the checks.
    if (wake_[1] >= 0) {
        const char stop = 1;
        (void)!write(wake_[1], &stop, 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {listen_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    SSL_CTX_free(ctx_);
}

std::string CKitLoopbackServer::LastRequest() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastRequest_;
}

std::string CKitLoopbackServer::LastServerName() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastServerName_;
}

void CKitLoopbackServer::Serve() {
    // A client that leaves early must not end the test with SIGPIPE: the signal a write of this
    // thread raises stays pending on it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // The stop byte is never read from the pipe, so it stays visible: it ends a silent wait in
        // ServeOne and then this loop as well.
        if (poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
            return;
        }
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        ++connections_;
        if (!script_.closeAtOnce) {
            ServeOne(fd);
        }
        close(fd);
    }
}

void CKitLoopbackServer::ServeOne(int fd) {
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // In whole seconds, 10 when unscaled. A client that stops talking ends the read with an error
    // instead of holding up the join.
    const timeval timeout = {kvtest::ScaledMs(kIoTimeoutMs) / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    SSL* ssl = nullptr;
    std::pair<std::mutex*, std::string*> serverName(&lock_, &lastServerName_);
    if (ctx_ != nullptr) {
        SSL_CTX_set_tlsext_servername_arg(ctx_, &serverName);
        ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
            SSL_free(ssl);
            return;
        }
    }
    const std::string request = ReadRequest(fd, ssl);
    {
        // Stored before any answer is sent, so a client that has its reply finds its own request
        // in LastRequest.
        std::lock_guard<std::mutex> guard(lock_);
        lastRequest_ = request;
    }
    if (script_.silent) {
        // Keeps the connection open without a reply until the server is destroyed.
        pollfd wake = {wake_[0], POLLIN, 0};
        poll(&wake, 1, -1);
    } else if (script_.answer) {
        Write(fd, ssl, script_.answer(request));
    } else {
        for (const std::string& piece : script_.pieces) {
            Write(fd, ssl, piece);
        }
    }
    if (ssl != nullptr) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
    }
}

std::string CKitLoopbackServer::ReadRequest(int fd, SSL* ssl) {
    std::string request;
    char piece[4096];
    for (;;) {
        const size_t head = request.find("\r\n\r\n");
        if (head != std::string::npos) {
            const size_t at = request.find("Content-Length: ");
            // The header name with its blank is 16 characters long. A match behind the head
            // belongs to the body and counts as no length. With the head ending at 60 and a length
            // of 5, the request is complete at 69 bytes.
            const size_t length =
                at != std::string::npos && at < head ? std::stoul(request.substr(at + 16)) : 0;
            if (request.size() >= head + 4 + length) {
                return request;
            }
        }
        const int n = ssl != nullptr ? SSL_read(ssl, piece, sizeof(piece))
                                     : static_cast<int>(read(fd, piece, sizeof(piece)));
        // The client closed, failed or timed out; what has arrived so far counts as the request.
        if (n <= 0) {
            return request;
        }
        request.append(piece, static_cast<size_t>(n));
    }
}

void CKitLoopbackServer::Write(int fd, SSL* ssl, const std::string& piece) {
    if (ssl != nullptr) {
        SSL_write(ssl, piece.data(), static_cast<int>(piece.size()));
    } else {
        (void)!write(fd, piece.data(), piece.size());
    }
    // A pause between pieces, so that they leave in separate segments.
    usleep(20000);
}

}  // namespace KitTest
