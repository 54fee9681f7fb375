/*
 * Collects the bytes of one HTTP reply and decides whether, and when, its body may be handed out.
 * Append gathers bytes until the blank line turns up, then has ReadHead judge the head once and
 * keep its verdict and the announced length. Complete and Hopeless, asked between appends, tell a
 * reading loop when to stop. Body, called last, cuts the content out and checks it against the
 * limit and the kind asked for.
 */
#include "net/http_reply.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kHeadLimit = 64 * 1024;
constexpr char kHeadEnd[] = "\r\n\r\n";
// Eighteen digits stay below 10^18, so the sum in l_length cannot overflow a long long.
constexpr size_t kLengthDigits = 18;  // no body the kit reads comes near that

// The lengths are compared first, so a longer name that merely begins with `name` does not match;
// case is ignored.
bool l_named(const std::string& line, size_t colon, const char* name) {
    return colon == strlen(name) && strncasecmp(line.c_str(), name, colon) == 0;
}

// "HTTP/d.d nnn" followed by a blank or the end of the line: the status, else -1.
int l_status(const std::string& line) {
    const auto digit = [&](size_t at) {
        return at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]));
    };
    // Each digit() checks the size, so the index after it is at most the string's terminating NUL.
    if (line.compare(0, 5, "HTTP/") != 0 || !digit(5) || line[6] != '.' || !digit(7) ||
        line[8] != ' ' || !digit(9) || !digit(10) || !digit(11) ||
        (line.size() > 12 && line[12] != ' ')) {
        return -1;
    }
    return std::atoi(line.c_str() + 9);
}

// A Content-Length value: its digits only (blanks around them allowed), else -1.
long long l_length(const std::string& line, size_t colon) {
    // For "Content-Length: 42" the colon is at 14, from is 16 and to is 18. An empty value leaves
    // from at npos and is refused.
    size_t from = line.find_first_not_of(" \t", colon + 1);
    const size_t to = line.find_last_not_of(" \t") + 1;
    if (from == std::string::npos || to - from > kLengthDigits) {
        return -1;
    }
    long long n = 0;
    for (; from < to; ++from) {
        if (!std::isdigit(static_cast<unsigned char>(line[from]))) {
            return -1;
        }
        n = n * 10 + (line[from] - '0');
    }
    return n;
}

// One SEQUENCE whose definite length, in at most four octets, spans the content exactly.
bool l_oneDerValue(const std::string& content) {
    if (content.size() < 2 || static_cast<unsigned char>(content[0]) != 0x30) {
        return false;
    }
    const auto first = static_cast<unsigned char>(content[1]);
    size_t header = 2;
    size_t length = first;
    if ((first & 0x80) != 0) {
        const size_t octets = first & 0x7F;
        // A first octet of 0x80 (no octets) is the indefinite form. With 30 82 01 0A the two
        // octets give 266, the header is 4 and the content must have 270 bytes.
        if (octets == 0 || octets > 4 || content.size() < 2 + octets) {
            return false;
        }
        length = 0;
        for (size_t i = 0; i < octets; ++i) {
            length = length << 8 | static_cast<unsigned char>(content[2 + i]);
        }
        header += octets;
    }
    return content.size() - header == length;
}

}  // namespace

void CHttpReply::Append(const char* data, size_t n) {
    const size_t before = bytes_.size();
    bytes_.append(data, n);
    if (headLength_ == 0) {
        // The blank line may begin in what came before.
        const size_t at = bytes_.find(kHeadEnd, before < 3 ? 0 : before - 3);
        if (at != std::string::npos) {
            ReadHead(at + 4);
        }
    }
}

// `at` stays on the CR LF that ends the line read last; the loop ends when that CR LF opens the
// blank line, at length - 4.
void CHttpReply::ReadHead(size_t length) {
    headLength_ = length;
    size_t at = bytes_.find("\r\n");
    const int status = l_status(bytes_.substr(0, at));
    bool ok = status >= 200 && status <= 299 && (limits_.line == 0 || at + 2 <= limits_.line);
    while (ok && at + 4 < length) {
        const size_t next = bytes_.find("\r\n", at + 2);
        const std::string line = bytes_.substr(at + 2, next - at - 2);
        at = next;
        // A name without blanks before its colon; a line folded onto the one before is none.
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string::npos || line.find_first_of(" \t") < colon ||
            (limits_.line != 0 && line.size() + 2 > limits_.line)) {
            ok = false;
        } else if (l_named(line, colon, "transfer-encoding")) {
            ok = false;
        } else if (l_named(line, colon, "content-length")) {
            const long long n = l_length(line, colon);
            // A malformed length stores -1, which elsewhere means "no length", but it also clears
            // ok, so the head is refused.
            ok = n >= 0 && (length_ < 0 || length_ == n);
            length_ = n;
        }
    }
    acceptable_ = ok;
}

bool CHttpReply::Complete() const {
    return headLength_ > 0 && acceptable_ && length_ >= 0 &&
           bytes_.size() - headLength_ >= static_cast<size_t>(length_);
}

bool CHttpReply::Hopeless() const {
    if (headLength_ == 0) {
        return bytes_.size() > kHeadLimit;
    }
    // An announced length over the limit ends the reading before the body arrives.
    return !acceptable_ || bytes_.size() - headLength_ > limits_.body ||
           (length_ >= 0 && static_cast<unsigned long long>(length_) > limits_.body);
}

bool CHttpReply::Body(std::string* body, DravHttpBody kind) const {
    if (headLength_ == 0 || !acceptable_) {
        return false;
    }
    const size_t received = bytes_.size() - headLength_;
    if (length_ >= 0 && received < static_cast<size_t>(length_)) {
        return false;
    }
    // Bytes beyond the announced length are dropped; without a length everything after the head is
    // content.
    std::string content =
        bytes_.substr(headLength_, length_ >= 0 ? static_cast<size_t>(length_) : received);
    if (content.size() > limits_.body ||
        (kind == DravHttpBody::kText && content.find('\0') != std::string::npos) ||
        (kind == DravHttpBody::kDer && !l_oneDerValue(content))) {
        return false;
    }
    *body = std::move(content);
    return true;
}
