/*
 * Writes a request as HTTP/1.0 text into a string, which is replaced only on success.
 */
#include "net/http_request.h"

#include <cctype>
#include <utility>

namespace {

// The cast keeps bytes above 0x7F from reaching iscntrl as negative values, which it does not
// allow.
bool l_clean(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return false;
    }
    for (const char* c = text; *c != '\0'; ++c) {
        if (std::iscntrl(static_cast<unsigned char>(*c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool http_pack(const DravHttpRequest& request, std::string* text) {
    if (!l_clean(request.host) || !l_clean(request.path)) {
        return false;
    }
    const bool post = request.method == DravHttpMethod::kPost;
    std::string out = post ? "POST " : "GET ";
    out += request.path;
    out += " HTTP/1.0\r\nHost: ";
    out += request.host;
    if (request.hostWithPort) {
        out += ":" + std::to_string(request.port);
    }
    out += "\r\n";
    // The block must end in CR LF, since the next header or the blank line follows it directly.
    out += request.headers != nullptr ? request.headers : "";
    if (post) {
        out += "Content-Length: " + std::to_string(request.bodyLength) + "\r\n\r\n";
        // An empty POST still announces length 0, and its body pointer may be null.
        if (request.bodyLength > 0) {
            out.append(static_cast<const char*>(request.body), request.bodyLength);
        }
    } else {
        out += "\r\n";
    }
    *text = std::move(out);
    return true;
}
