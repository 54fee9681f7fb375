#pragma once
// A file descriptor owned by a scope: closed in the destructor unless released.

#include <unistd.h>

#include <utility>

class KvUniqueFd {
public:
    KvUniqueFd() = default;
    explicit KvUniqueFd(int fd) : fd_(fd) {}
    ~KvUniqueFd() { Reset(); }
    KvUniqueFd(KvUniqueFd&& other) noexcept : fd_(other.Release()) {}
    KvUniqueFd& operator=(KvUniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    KvUniqueFd(const KvUniqueFd&) = delete;
    KvUniqueFd& operator=(const KvUniqueFd&) = delete;

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who closes it.
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
