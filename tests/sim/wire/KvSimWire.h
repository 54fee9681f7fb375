#pragma once
// Framed messages over Unix stream sockets. A message is a u32 little-endian length followed
// by that many bytes; the integers inside a message are little-endian as well.

#include <cstdint>
#include <string>
#include <vector>

namespace KvSim {

using Bytes = std::vector<uint8_t>;

// A longer length field means a broken peer, not a message.
constexpr uint32_t kMaxMessage = 16u << 20;

enum class EnRecv { kOk, kClosed, kTimeout, kError };

// A connected socket, or -1.
int ConnectUnix(const std::string& path);
// A listening socket bound to path (a stale socket file is replaced), or -1.
int ListenUnix(const std::string& path);

// Writes never raise SIGPIPE: the stand-in lives inside processes that did not ask for it.
bool SendMessage(int fd, const Bytes& message);
// Waits up to timeoutMs (-1 without limit, 0 only for what has arrived) for a message to
// start; a started message is read to its end with a bounded wait.
EnRecv ReceiveMessage(int fd, Bytes* message, int timeoutMs);
// Sends a request and waits for its reply.
EnRecv Exchange(int fd, const Bytes& request, Bytes* reply, int timeoutMs);

// For a peer served without blocking: the message with its length field, as it goes on the
// wire, and the first whole message taken off the front of the bytes received so far.
Bytes FrameMessage(const Bytes& message);
enum class EnSplit { kMessage, kPartial, kBroken };
EnSplit SplitMessage(Bytes* received, Bytes* message);

// Appends bytes. Out of line on purpose: g++ 12 misreports inlined vector inserts behind a
// short vector as out of bounds in optimised builds.
void Append(Bytes& out, const Bytes& more);
void Append(Bytes& out, const uint8_t* more, size_t n);

// Builds a message field by field.
class CKvSimWriter {
public:
    CKvSimWriter& U8(uint8_t v);
    CKvSimWriter& U16(uint16_t v);
    CKvSimWriter& U32(uint32_t v);
    CKvSimWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
    CKvSimWriter& U64(uint64_t v);
    // A u32 length, then the bytes.
    CKvSimWriter& Blob(const uint8_t* data, size_t n);
    CKvSimWriter& Blob(const Bytes& data) { return Blob(data.data(), data.size()); }
    CKvSimWriter& Text(const std::string& text);
    const Bytes& Data() const { return data_; }

private:
    Bytes data_;
};

// Reads a message field by field (little-endian, as the wire), or command data (big-endian,
// as the card); a read past the end makes Ok() false and yields zeros.
class CKvSimReader {
public:
    explicit CKvSimReader(const Bytes& data, size_t pos = 0) : data_(data), pos_(pos) {}
    uint8_t U8();
    uint16_t U16();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64();
    uint16_t Be16();
    uint32_t Be32();
    Bytes Take(size_t n);
    Bytes Blob() { return Take(U32()); }  // a u32 length, then the bytes
    std::string Text();
    size_t Left() const { return ok_ ? data_.size() - pos_ : 0; }
    bool Ok() const { return ok_; }
    // All read, nothing left over.
    bool Done() const { return ok_ && pos_ == data_.size(); }

private:
    uint64_t Little(size_t width);
    const Bytes& data_;
    size_t pos_;
    bool ok_ = true;
};

}  // namespace KvSim
