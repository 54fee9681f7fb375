#include "KvSimWire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "KvTestWait.h"

namespace KvSim {

namespace {

// Once the first byte of a message is there, the rest follows at once from a live peer.
constexpr int kRestTimeoutMs = 5000;
constexpr size_t kLengthField = 4;

uint32_t LengthOf(const uint8_t* field) {
    return field[0] | field[1] << 8 | field[2] << 16 | static_cast<uint32_t>(field[3]) << 24;
}

// A new socket and the address of path; -1 when the path does not fit an address.
int NewSocket(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof(*addr));
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof(addr->sun_path)) {
        return -1;
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size());
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

// Reads exactly n bytes; the first byte may take firstTimeoutMs, the rest kRestTimeoutMs.
EnRecv ReadExact(int fd, uint8_t* out, size_t n, int firstTimeoutMs) {
    size_t got = 0;
    while (got < n) {
        const int rc =
            WaitReadable(fd, got == 0 ? firstTimeoutMs : kvtest::ScaledMs(kRestTimeoutMs));
        if (rc < 0) {
            return EnRecv::kError;
        }
        if (rc == 0) {
            return got == 0 ? EnRecv::kTimeout : EnRecv::kError;
        }
        const ssize_t r = recv(fd, out + got, n - got, 0);
        if (r == 0) {
            return got == 0 ? EnRecv::kClosed : EnRecv::kError;
        }
        if (r < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            return errno == ECONNRESET ? EnRecv::kClosed : EnRecv::kError;
        }
        got += static_cast<size_t>(r);
    }
    return EnRecv::kOk;
}

}  // namespace

int ConnectUnix(const std::string& path) {
    sockaddr_un addr;
    const int fd = NewSocket(path, &addr);
    if (fd < 0) {
        return -1;
    }
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int ListenUnix(const std::string& path) {
    sockaddr_un addr;
    const int fd = NewSocket(path, &addr);
    if (fd < 0) {
        return -1;
    }
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 ||
        listen(fd, SOMAXCONN) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendMessage(int fd, const Bytes& message) {
    if (message.size() > kMaxMessage) {
        return false;
    }
    const Bytes frame = FrameMessage(message);
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t w = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        sent += static_cast<size_t>(w);
    }
    return true;
}

EnRecv ReceiveMessage(int fd, Bytes* message, int timeoutMs) {
    uint8_t head[kLengthField];
    EnRecv rc = ReadExact(fd, head, sizeof(head), timeoutMs);
    if (rc != EnRecv::kOk) {
        return rc;
    }
    const uint32_t n = LengthOf(head);
    if (n > kMaxMessage) {
        return EnRecv::kError;
    }
    message->assign(n, 0);
    if (n == 0) {
        return EnRecv::kOk;
    }
    rc = ReadExact(fd, message->data(), n, kvtest::ScaledMs(kRestTimeoutMs));
    return rc == EnRecv::kOk ? rc : EnRecv::kError;
}

EnRecv Exchange(int fd, const Bytes& request, Bytes* reply, int timeoutMs) {
    if (!SendMessage(fd, request)) {
        return EnRecv::kClosed;
    }
    return ReceiveMessage(fd, reply, timeoutMs);
}

Bytes FrameMessage(const Bytes& message) {
    Bytes frame;
    frame.reserve(kLengthField + message.size());
    const uint32_t n = static_cast<uint32_t>(message.size());
    for (size_t i = 0; i < kLengthField; ++i) {
        frame.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    Append(frame, message);
    return frame;
}

EnSplit SplitMessage(Bytes* received, Bytes* message) {
    if (received->size() < kLengthField) {
        return EnSplit::kPartial;
    }
    const uint32_t n = LengthOf(received->data());
    if (n > kMaxMessage) {
        return EnSplit::kBroken;
    }
    if (received->size() - kLengthField < n) {
        return EnSplit::kPartial;
    }
    const auto begin = received->begin() + kLengthField;
    message->assign(begin, begin + n);
    received->erase(received->begin(), begin + n);
    return EnSplit::kMessage;
}

CKvSimWriter& CKvSimWriter::U8(uint8_t v) {
    data_.push_back(v);
    return *this;
}

CKvSimWriter& CKvSimWriter::U16(uint16_t v) {
    return U8(static_cast<uint8_t>(v)).U8(static_cast<uint8_t>(v >> 8));
}

CKvSimWriter& CKvSimWriter::U32(uint32_t v) {
    return U16(static_cast<uint16_t>(v)).U16(static_cast<uint16_t>(v >> 16));
}

CKvSimWriter& CKvSimWriter::U64(uint64_t v) {
    return U32(static_cast<uint32_t>(v)).U32(static_cast<uint32_t>(v >> 32));
}

CKvSimWriter& CKvSimWriter::Blob(const uint8_t* data, size_t n) {
    U32(static_cast<uint32_t>(n));
    data_.insert(data_.end(), data, data + n);
    return *this;
}

CKvSimWriter& CKvSimWriter::Text(const std::string& text) {
    return Blob(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

uint64_t CKvSimReader::Little(size_t width) {
    if (!ok_ || data_.size() - pos_ < width) {
        ok_ = false;
        return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        v |= static_cast<uint64_t>(data_[pos_ + i]) << (8 * i);
    }
    pos_ += width;
    return v;
}

uint8_t CKvSimReader::U8() {
    return static_cast<uint8_t>(Little(1));
}
uint16_t CKvSimReader::U16() {
    return static_cast<uint16_t>(Little(2));
}
uint32_t CKvSimReader::U32() {
    return static_cast<uint32_t>(Little(4));
}
uint64_t CKvSimReader::U64() {
    return Little(8);
}

uint16_t CKvSimReader::Be16() {
    const uint16_t hi = U8();
    return static_cast<uint16_t>(hi << 8 | U8());
}

uint32_t CKvSimReader::Be32() {
    const uint32_t hi = Be16();
    return hi << 16 | Be16();
}

Bytes CKvSimReader::Take(size_t n) {
    if (!ok_ || data_.size() - pos_ < n) {
        ok_ = false;
        return {};
    }
    Bytes out(data_.begin() + static_cast<long>(pos_), data_.begin() + static_cast<long>(pos_ + n));
    pos_ += n;
    return out;
}

std::string CKvSimReader::Text() {
    const Bytes b = Blob();
    return std::string(b.begin(), b.end());
}

void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

void Append(Bytes& out, const uint8_t* more, size_t n) {
    out.insert(out.end(), more, more + n);
}

}  // namespace KvSim
