#pragma once
// The plain-HTTP exchanges of the revocation checks (CRL downloads by GET, OCSP requests by
// POST) through OpenSSL's HTTP client: one connection each, no proxy, bounded in time and size,
// and only a 2xx reply with a complete body counts as an answer.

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
// body, at most limit bytes, into reply.
DravHttpResult drav_c_httpExchange(const DravHttpUrl& url, const std::string* body,
                                   const char* contentType, size_t limit, std::string* reply);
