/*
 * Carries one request and its reply over TCP or TLS without blocking beyond set limits. Connect
 * builds the BIO chain, and Send and Receive then work on its top, so neither needs to know
 * whether TLS is in use. Each BIO call that cannot go on asks for a retry, and Wait polls the
 * socket for as long as RemainingMs allows. The calls must come in the order Connect, Send,
 * Receive, since the later ones use the chain Connect made. The time for the whole exchange runs
 * from construction.
 */
#include "net/http_connection.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace {

// Upper size of one BIO_write or BIO_read, and of the stack buffer in Receive.
constexpr int kPiece = 16384;

// Blocks SIGPIPE on this thread while the connection writes, and takes away a SIGPIPE the
// writes caused, so that a peer that closes early cannot end the application.
class CSigPipeGuard {
public:
    CSigPipeGuard() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending belongs to the application, so the destructor must leave it
        // for delivery.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe, &old_) == 0;
    }
    ~CSigPipeGuard() {
        if (!blocked_) {
            return;
        }
        if (!wasPending_) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            const struct timespec zero = {0, 0};
            // The signal is taken while still blocked: restoring the old mask first would deliver
            // it. The zero time makes this a check that does not wait.
            while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t old_;
    bool wasPending_ = false;
    bool blocked_ = false;
};

bool l_isAddress(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms.
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

CHttpConnection::CHttpConnection(const char* host, int port, bool tls,
                                 const DravNetTimeouts& timeouts)
    : host_(host),
      target_(std::string(host) + ":" + std::to_string(port)),
      tls_(tls),
      timeouts_(timeouts),
      start_(std::chrono::steady_clock::now()) {}

CHttpConnection::~CHttpConnection() {
    // Freeing from the top releases the SSL BIO and the connect BIO under it; both calls accept
    // null, so a Connect that failed halfway needs no clean-up of its own.
    BIO_free_all(bio_);
    SSL_CTX_free(ctx_);
}

// The smallest of three limits wins. With 20000 ms in total, a connect phase of 5000 and a wait of
// 10000, three seconds after the start leaves min(17000, 2000, 10000) = 2000. Less than one
// millisecond counts as 0, which Wait takes as a time-out.
int CHttpConnection::RemainingMs(int limitMs) const {
    const auto now = std::chrono::steady_clock::now();
    const auto total = start_ + std::chrono::milliseconds(timeouts_.totalMs) - now;
    const auto phase = phaseEnd_ - now;
    auto left = std::min(total, phase);
    left = std::min(left, std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::milliseconds(limitMs)));
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    return ms > 0 ? static_cast<int>(ms) : 0;
}

bool CHttpConnection::Wait(BIO* bio) {
    int fd = -1;
    if (BIO_get_fd(bio, &fd) <= 0 || fd < 0) {
        return false;
    }
    struct pollfd p = {fd, 0, 0};
    p.events = BIO_should_write(bio) ? POLLOUT : POLLIN;
    // A connection in progress asks for neither reading nor writing but for this special retry;
    // its end shows as a writable socket.
    if (BIO_should_io_special(bio)) {
        p.events = POLLIN | POLLOUT;
    }
    for (;;) {
        // Computed again on each turn, so signals that interrupt poll cannot stretch the phase or
        // the exchange.
        const int ms = RemainingMs(timeouts_.waitMs);
        if (ms == 0) {
            timedOut_ = true;
            return false;
        }
        const int n = poll(&p, 1, ms);
        // An error or hang-up also counts as ready; the BIO call made next reports it.
        if (n > 0) {
            return true;
        }
        if (n == 0) {
            timedOut_ = true;
            return false;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

bool CHttpConnection::Connect() {
    phaseEnd_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeouts_.connectMs);
    BIO* connect = BIO_new_connect(target_.c_str());
    if (connect == nullptr) {
        return false;
    }
    BIO_set_nbio(connect, 1);
    // Owned from here on, so each early return below leaves the BIO to the destructor.
    bio_ = connect;
    if (tls_) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (ctx_ == nullptr || SSL_CTX_set_default_verify_paths(ctx_) != 1) {
            return false;
        }
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        // HTTP/1.0 ends a reply by closing: an end without close_notify is the end, and a body
        // cut short is still caught by its Content-Length.
        SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
        BIO* ssl = BIO_new_ssl(ctx_, 1);
        if (ssl == nullptr) {
            return false;
        }
        bio_ = BIO_push(ssl, connect);
        SSL* connection = nullptr;
        BIO_get_ssl(ssl, &connection);
        // The expected name or address must be set before the handshake, which checks the
        // certificate against it. SNI carries names only, so an address is not sent.
        const bool address = l_isAddress(host_);
        const bool named =
            address ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(connection), host_.c_str()) == 1
                    : SSL_set1_host(connection, host_.c_str()) == 1 &&
                          SSL_set_tlsext_host_name(connection, host_.c_str()) == 1;
        if (!named) {
            return false;
        }
    }
    // The TCP connection, then (TLS) the handshake, each step waiting as the BIO asks.
    while (BIO_do_connect(connect) <= 0) {
        if (!BIO_should_retry(connect) || !Wait(connect)) {
            return false;
        }
    }
    if (tls_) {
        while (BIO_do_handshake(bio_) <= 0) {
            if (!BIO_should_retry(bio_) || !Wait(bio_)) {
                return false;
            }
        }
    }
    return true;
}

bool CHttpConnection::Send(const std::string& request) {
    CSigPipeGuard guard;
    // From here the phase ends with the whole exchange, leaving only the single wait and the total
    // as limits.
    phaseEnd_ = start_ + std::chrono::milliseconds(timeouts_.totalMs);
    size_t sent = 0;
    while (sent < request.size()) {
        const size_t left = request.size() - sent;
        // A retry passes the same pointer and length because sent has not moved, as OpenSSL
        // requires for a repeated TLS write. A request of 40000 bytes goes out as 16384, 16384 and
        // 7232 when each write is taken whole.
        const int n =
            BIO_write(bio_, request.data() + sent, static_cast<int>(left < kPiece ? left : kPiece));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (!BIO_should_retry(bio_) || !Wait(bio_)) {
            return false;
        }
    }
    return true;
}

int CHttpConnection::Receive(CHttpReply* reply) {
    phaseEnd_ = start_ + std::chrono::milliseconds(timeouts_.totalMs);
    char piece[kPiece];
    while (!reply->Complete() && !reply->Hopeless()) {
        const int n = BIO_read(bio_, piece, sizeof(piece));
        if (n > 0) {
            reply->Append(piece, static_cast<size_t>(n));
            continue;
        }
        // The peer's close ends reading without failure even if the reply is short;
        // CHttpReply::Body judges that.
        if (n == 0 && !BIO_should_retry(bio_)) {
            return 0;
        }
        if (!BIO_should_retry(bio_)) {
            return n < 0 ? n : -1;
        }
        if (!Wait(bio_)) {
            return -1;
        }
    }
    return 0;
}
