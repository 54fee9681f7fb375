#include "pki/revocation/drav_c_http_fetch.h"

#include <openssl/bio.h>
#include <openssl/http.h>

#include <ctime>
#include <memory>

#include "pki/chain/drav_c_pki_owners.h"

namespace {

// Seconds for connecting and for the whole exchange: a silent peer cannot hold a check forever.
constexpr int kTimeoutSeconds = 30;
// The longest response header line.
constexpr int kLineLimit = 1024;

struct DravBioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using DravBio = std::unique_ptr<BIO, DravBioFree>;

struct DravHttpCtxClose {
    void operator()(OSSL_HTTP_REQ_CTX* ctx) const { OSSL_HTTP_close(ctx, 0); }
};
using DravHttpCtx = std::unique_ptr<OSSL_HTTP_REQ_CTX, DravHttpCtxClose>;

// A TCP connection to the URL's host and port, non-blocking, made within the time limit. A
// refused connection fails at once (OpenSSL's own connect would retry it until the limit).
DravBio l_connect(const DravHttpUrl& url) {
    DravBio connection(BIO_new_connect(url.host.c_str()));
    if (!connection ||
        BIO_set_conn_port(connection.get(), url.port.empty() ? "80" : url.port.c_str()) != 1 ||
        BIO_set_nbio(connection.get(), 1) != 1) {
        return nullptr;
    }
    const time_t end = time(nullptr) + kTimeoutSeconds;
    for (;;) {
        if (BIO_do_connect(connection.get()) > 0) {
            return connection;
        }
        if (!BIO_should_retry(connection.get()) || BIO_wait(connection.get(), end, 100) <= 0) {
            return nullptr;
        }
    }
}

}  // namespace

bool drav_c_parseHttpUrl(const char* url, DravHttpUrl* parts) {
    if (url == nullptr) {
        return false;
    }
    // Addresses come from certificates: a space or control character (CR and LF would write
    // headers of their own into the request) makes no address.
    for (const char* c = url; *c != '\0'; ++c) {
        if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7f) {
            return false;
        }
    }
    int tls = 0;
    char* host = nullptr;
    char* port = nullptr;
    char* path = nullptr;
    // Without a query pointer OpenSSL leaves the query on the path.
    const int ok =
        OSSL_HTTP_parse_url(url, &tls, nullptr, &host, &port, nullptr, &path, nullptr, nullptr);
    const DravOpenSslText ownedHost(host), ownedPort(port), ownedPath(path);
    if (ok != 1 || tls != 0 || host == nullptr || *host == '\0') {
        return false;
    }
    parts->host = host;
    parts->port = port != nullptr ? port : "";
    parts->path = path != nullptr && *path != '\0' ? path : "/";
    return true;
}

DravHttpResult drav_c_httpExchange(const DravHttpUrl& url, const std::string* body,
                                   const char* contentType, size_t limit, std::string* reply) {
    const DravBio connection = l_connect(url);
    if (!connection) {
        return DravHttpResult::kNoConnection;
    }
    // Given a connection, OpenSSL uses no proxy and does not connect again; the server name only
    // fills the Host header.
    const DravHttpCtx ctx(OSSL_HTTP_open(
        url.host.c_str(), url.port.empty() ? nullptr : url.port.c_str(), nullptr, nullptr, 0,
        connection.get(), nullptr, nullptr, nullptr, kLineLimit, kTimeoutSeconds));
    DravBio request;
    if (body != nullptr) {
        request.reset(BIO_new_mem_buf(body->data(), static_cast<int>(body->size())));
    }
    if (!ctx || (body != nullptr && !request) ||
        OSSL_HTTP_set1_request(ctx.get(), url.path.c_str(), nullptr, contentType, request.get(),
                               nullptr, 1, limit, kTimeoutSeconds, 0) != 1) {
        return DravHttpResult::kNoAnswer;
    }
    const DravBio answer(OSSL_HTTP_exchange(ctx.get(), nullptr));
    if (!answer) {
        return DravHttpResult::kNoAnswer;
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(answer.get(), &data);
    if (length <= 0 || data == nullptr) {
        return DravHttpResult::kNoAnswer;
    }
    reply->assign(data, static_cast<size_t>(length));
    return DravHttpResult::kOk;
}
