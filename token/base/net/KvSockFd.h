#pragma once
// A socket descriptor closed by its holder unless handed out.

#include <unistd.h>

class KvSockFd {
public:
    KvSockFd() = default;
    ~KvSockFd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    KvSockFd(const KvSockFd&) = delete;
    KvSockFd& operator=(const KvSockFd&) = delete;

    int* out() { return &fd_; }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};
