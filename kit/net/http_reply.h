#pragma once
// The one reader of the kit's HTTP replies: what is known of a reply while it arrives, and its
// body once it has. The head is read once it has ended: the kit takes a reply only with a status
// line "HTTP/x.y" and a three-digit 2xx status, header lines of the form "name: value", at most
// one length (repeated Content-Length headers must agree) and no Transfer-Encoding (its request
// is HTTP/1.0, to which a reply may not apply one, and it decodes none: a chunked body would
// pass its framing for content).

#include <cstddef>
#include <string>

// What a body must be: a text without NUL (JSON), any bytes, or exactly one DER SEQUENCE of
// definite length (a CRL, an OCSP response): trailing bytes, an indefinite length or a length
// beyond four octets are refused.
enum class DravHttpBody { kText, kBinary, kDer };

struct DravHttpReplyLimits {
    size_t body;  // the longest body taken
    size_t line;  // the longest line of the head with its CR LF; 0: only the head's 64 KiB
};

class CHttpReply {
public:
    explicit CHttpReply(const DravHttpReplyLimits& limits) : limits_(limits) {}

    // Appends received bytes.
    void Append(const char* data, size_t n);
    const std::string& Bytes() const { return bytes_; }

    // True once the head has ended and the body is complete by its Content-Length (a reply
    // without one is complete only when the peer closes).
    bool Complete() const;
    // True when reading should stop because the reply cannot be accepted: a head over 64 KiB or
    // one the kit does not take (a line of it over the limit among them), or a body (received,
    // or announced by its Content-Length) over the limit.
    bool Hopeless() const;

    // After the end of the stream: the body of a complete reply the kit takes, else false.
    bool Body(std::string* body, DravHttpBody kind) const;

private:
    // Reads the head once it has ended.
    void ReadHead(size_t length);

    DravHttpReplyLimits limits_;
    std::string bytes_;
    size_t headLength_ = 0;    // with its blank line; 0 while it has not ended
    bool acceptable_ = false;  // the head is one the kit takes
    long long length_ = -1;    // the Content-Length, -1 without one
};
