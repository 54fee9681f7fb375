#pragma once
// The plain-HTTP exchanges of the revocation checks (CRL downloads by GET, OCSP requests by
// POST) through the kit's HTTP client (net/http_exchange.h): one connection each, no proxy,
// bounded in time and size, and only a 2xx reply whose body is one whole DER value counts as an
// answer.

#include <cstddef>
#include <string>

struct DravHttpUrl {
    std::string host;
    std::string port;  // 80 when the URL names none
    std::string path;  // with its query
};

// The parts of an "http://" URL; false when it does not parse, asks for TLS, or holds a space or
// a control character.
bool drav_c_parseHttpUrl(const char* url, DravHttpUrl* parts);

enum class DravHttpResult {
    kOk,
    kNoConnection,  // the host could not be reached
    kNoAnswer,      // the request was not taken or not answered with a body
};

// A GET of the URL's path (body null), or a POST of the body with its content type; the reply's
// body, at most limit bytes, into reply. The request names the host alone in its Host header and
// carries no other header than the POST's Content-Type and Content-Length.
DravHttpResult drav_c_httpExchange(const DravHttpUrl& url, const std::string* body,
                                   const char* contentType, size_t limit, std::string* reply);
