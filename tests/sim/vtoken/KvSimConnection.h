#pragma once
// One client connection of the daemon, served without blocking: bytes that come in wait in
// its input until whole messages are there, and what the socket does not take at once waits
// in its output until it does.

#include <cstddef>

#include "KvSimWire.h"

namespace KvSim {

class CKvSimConnection {
public:
    // Takes the descriptor of a connected non-blocking socket, and closes it.
    explicit CKvSimConnection(int fd) : fd_(fd) {}
    ~CKvSimConnection();
    CKvSimConnection(const CKvSimConnection&) = delete;
    CKvSimConnection& operator=(const CKvSimConnection&) = delete;

    int Fd() const { return fd_; }
    // Reads all the socket holds; false once the peer has closed or the connection broke
    // (messages that came before stay readable).
    bool Receive();
    // The next whole message received, if any. A length field beyond kMaxMessage breaks the
    // connection.
    bool Next(Bytes* message);
    bool Broken() const { return broken_; }
    // Queues a message and writes what the socket takes now; false when the connection broke.
    bool Send(const Bytes& message);
    // Writes more of the queued output; false when the connection broke.
    bool Flush();
    size_t Queued() const { return out_.size() - sent_; }

private:
    int fd_;
    Bytes in_;
    Bytes out_;
    size_t sent_ = 0;  // of out_
    bool broken_ = false;
};

}  // namespace KvSim
