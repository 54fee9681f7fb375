#include "pki/revocation/drav_c_http_fetch.h"

#include <openssl/http.h>

#include <cerrno>
#include <cstdlib>

#include "net/http_exchange.h"
#include "pki/chain/drav_c_pki_owners.h"

namespace {

// Connecting within 30 s, any one wait 30 s, all of it within 60 s: a silent peer cannot hold a
// check for long.
constexpr DravNetTimeouts kTimeouts = {30000, 30000, 60000};
// The longest line of a reply's head, with its CR LF.
constexpr size_t kLineLimit = 1024;

// The URL's port as a number; 0 for none that a connection could use.
int l_port(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long port = std::strtol(text.c_str(), &end, 10);
    return errno == 0 && end != text.c_str() && *end == '\0' && port > 0 && port <= 65535
               ? static_cast<int>(port)
               : 0;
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
    const int port = l_port(url.port);
    if (port == 0) {
        return DravHttpResult::kNoConnection;
    }
    const std::string headers =
        body != nullptr ? std::string("Content-Type: ") + contentType + "\r\n" : std::string();
    DravHttpRequest request;
    request.host = url.host.c_str();
    request.port = port;
    request.path = url.path.c_str();
    request.headers = headers.c_str();
    if (body != nullptr) {
        request.method = DravHttpMethod::kPost;
        request.body = body->data();
        request.bodyLength = body->size();
    }
    CHttpReply answer({limit, kLineLimit});
    const DravHttpOutcome outcome = drav_c_http_exchange(request, kTimeouts, &answer);
    if (outcome.failed == DravHttpStep::kConnect) {
        return DravHttpResult::kNoConnection;
    }
    if (outcome.failed != DravHttpStep::kDone || !answer.Body(reply, DravHttpBody::kDer)) {
        return DravHttpResult::kNoAnswer;
    }
    return DravHttpResult::kOk;
}
