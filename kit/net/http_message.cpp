/*
 * Writes an HTTP/1.0 POST as text and judges the bytes of a reply as they gather. A reader appends
 * bytes and asks Complete and Hopeless whether to go on; Body then decides whether the result is a
 * success and extracts it. No parsing state is kept: each question searches the gathered bytes
 * again.
 */
#include "net/http_message.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Applies while the blank line has not been seen; exactly 65536 bytes still pass.
constexpr size_t kHeadLimit = 64 * 1024;
constexpr char kHeadEnd[] = "\r\n\r\n";

// Refusing control characters keeps CR and LF out, so a host or path cannot end its line and start
// another header.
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

bool post_pack(const char* host, int port, const char* path, const char* headers, const void* body,
               uint32_t bodyLength, std::string* request) {
    if (!l_clean(host) || !l_clean(path)) {
        return false;
    }
    std::string text = "POST ";
    text += path;
    text += " HTTP/1.0\r\nHost: ";
    text += host;
    text += ":" + std::to_string(port) + "\r\n";
    // Inserted as given: it must not be null, and each header in it must end with CRLF, since
    // Content-Length follows directly.
    text += headers;
    text += "Content-Length: " + std::to_string(bodyLength) + "\r\n\r\n";
    text.append(static_cast<const char*>(body), bodyLength);
    *request = std::move(text);
    return true;
}

size_t CHttpReply::HeadLength() const {
    const size_t at = bytes_.find(kHeadEnd);
    // Zero means the head has not ended yet; a blank line found at 40 gives a head of 44 bytes,
    // the offset of the body.
    return at == std::string::npos ? 0 : at + 4;
}

// Gives the first Content-Length in the head, -1 when there is none and -2 when its value is
// unusable: "12" gives 12, "12x" and "-5" give -2.
long long CHttpReply::ContentLength() const {
    const size_t head = HeadLength();
    static const char kName[] = "\r\ncontent-length:";
    const size_t nameLength = sizeof(kName) - 1;
    // The search pattern begins with CRLF, so the name matches only at the start of a line, and
    // the bound keeps lines of the body out.
    for (size_t at = bytes_.find("\r\n"); at != std::string::npos && at + 2 < head;
         at = bytes_.find("\r\n", at + 2)) {
        if (strncasecmp(bytes_.c_str() + at, kName, nameLength) != 0) {
            continue;
        }
        const char* value = bytes_.c_str() + at + nameLength;
        while (*value == ' ' || *value == '\t') {
            ++value;
        }
        char* end = nullptr;
        const long long n = std::strtoll(value, &end, 10);
        return end != value && n >= 0 && (*end == '\r' || *end == ' ') ? n : -2;
    }
    return -1;
}

bool CHttpReply::Complete() const {
    const size_t head = HeadLength();
    const long long length = head > 0 ? ContentLength() : -1;
    // With a head of 44 bytes and a length of 10, 54 bytes are enough. Without a usable length
    // this stays false and reading goes on until the peer closes or Hopeless stops it.
    return length >= 0 && bytes_.size() - head >= static_cast<size_t>(length);
}

bool CHttpReply::Hopeless(size_t bodyLimit) const {
    const size_t head = HeadLength();
    if (head == 0) {
        return bytes_.size() > kHeadLimit;
    }
    return bytes_.size() - head >= bodyLimit;
}

bool CHttpReply::Body(std::string* body) const {
    const size_t head = HeadLength();
    // "HTTP/1.x 2xx": a status line with a success code.
    if (head == 0 || bytes_.compare(0, 5, "HTTP/") != 0) {
        return false;
    }
    const size_t space = bytes_.find(' ');
    // In "HTTP/1.0 200 OK" the space is at 8 and the code at 9 to 11; the bound keeps all three
    // digits inside the head.
    if (space == std::string::npos || space + 3 >= head || bytes_[space + 1] != '2' ||
        !std::isdigit(static_cast<unsigned char>(bytes_[space + 2])) ||
        !std::isdigit(static_cast<unsigned char>(bytes_[space + 3]))) {
        return false;
    }
    const long long length = ContentLength();
    const size_t received = bytes_.size() - head;
    // A missing length (-1) passes, and all bytes after the head become the body; with a length,
    // bytes beyond it are dropped.
    if (length == -2 || (length >= 0 && received < static_cast<size_t>(length))) {
        return false;
    }
    *body = bytes_.substr(head, length >= 0 ? static_cast<size_t>(length) : received);
    return true;
}
