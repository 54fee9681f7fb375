#include "KvSimConnection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace KvSim {

namespace {
constexpr size_t kReadChunk = 64 * 1024;
}  // namespace

CKvSimConnection::~CKvSimConnection() {
    close(fd_);
}

bool CKvSimConnection::Receive() {
    uint8_t chunk[kReadChunk];
    for (;;) {
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        if (n > 0) {
            Append(in_, chunk, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof(chunk)) {
                return true;  // all there was; more, or the end, wakes the loop again
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool CKvSimConnection::Next(Bytes* message) {
    if (broken_) {
        return false;
    }
    const EnSplit split = SplitMessage(&in_, message);
    broken_ = split == EnSplit::kBroken;
    return split == EnSplit::kMessage;
}

bool CKvSimConnection::Send(const Bytes& message) {
    if (broken_ || message.size() > kMaxMessage) {
        return false;
    }
    if (Queued() == 0) {
        out_.clear();
        sent_ = 0;
    }
    Append(out_, FrameMessage(message));
    return Flush();
}

bool CKvSimConnection::Flush() {
    while (!broken_ && Queued() > 0) {
        const ssize_t n = send(fd_, out_.data() + sent_, Queued(), MSG_NOSIGNAL);
        if (n >= 0) {
            sent_ += static_cast<size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return true;
        } else if (errno != EINTR) {
            broken_ = true;
        }
    }
    return !broken_;
}

}  // namespace KvSim
