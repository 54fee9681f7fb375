#pragma once
// The HTTP messages of the kit's posts: the request text and the reading of a reply.

#include <cstddef>
#include <cstdint>
#include <string>

// The request for host, port and path with a header block and the body bytes; false when host
// or path is empty or holds a control character.
bool post_pack(const char* host, int port, const char* path, const char* headers, const void* body,
               uint32_t bodyLength, std::string* request);

// What is known of a reply while it arrives.
class CHttpReply {
public:
    // Appends received bytes.
    void Append(const char* data, size_t n) { bytes_.append(data, n); }
    const std::string& Bytes() const { return bytes_; }

    // True once the head has ended and the body is complete by its Content-Length (a reply
    // without one is complete only when the peer closes).
    bool Complete() const;
    // True when reading should stop because the reply cannot be accepted: a head over 64 KiB,
    // or a body that already reaches `bodyLimit` bytes.
    bool Hopeless(size_t bodyLimit) const;

    // After the end of the stream: the body of a complete 2xx reply, else false.
    bool Body(std::string* body) const;

private:
    // The length of the head with its blank line, 0 while it has not ended.
    size_t HeadLength() const;
    // The Content-Length header's value, or -1 when there is none (or it is malformed: -2).
    long long ContentLength() const;

    std::string bytes_;
};
