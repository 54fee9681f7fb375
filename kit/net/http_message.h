#pragma once
// The HTTP messages of the kit's posts: the request text and the reading of a reply.

#include <cstddef>
#include <cstdint>
#include <string>

// The request for host, port and path with a header block and the body bytes; false when host
// or path is empty or holds a control character.
bool post_pack(const char* host, int port, const char* path, const char* headers, const void* body,
               uint32_t bodyLength, std::string* request);

// What is known of a reply while it arrives. The head is read once it has ended: the kit takes
// a reply only with a status line "HTTP/x.y" and a three-digit 2xx status, header lines of the
// form "name: value", at most one length (repeated Content-Length headers must agree) and no
// Transfer-Encoding (its request is HTTP/1.0, to which a reply may not apply one, and it
// decodes none: a chunked body would pass its framing for content).
class CHttpReply {
public:
    // Appends received bytes.
    void Append(const char* data, size_t n);
    const std::string& Bytes() const { return bytes_; }

    // True once the head has ended and the body is complete by its Content-Length (a reply
    // without one is complete only when the peer closes).
    bool Complete() const;
    // True when reading should stop because the reply cannot be accepted: a head over 64 KiB or
    // one the kit does not take, or a body that already reaches `bodyLimit` bytes.
    bool Hopeless(size_t bodyLimit) const;

    // After the end of the stream: the body of a complete reply the kit takes, else false. A
    // text body (binary false) holds no NUL.
    bool Body(std::string* body, bool binary) const;

private:
    // Reads the head once it has ended.
    void ReadHead(size_t length);

    std::string bytes_;
    size_t headLength_ = 0;    // with its blank line; 0 while it has not ended
    bool acceptable_ = false;  // the head is one the kit takes
    long long length_ = -1;    // the Content-Length, -1 without one
};
