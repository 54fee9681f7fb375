#pragma once
// A shared mapping owned by a scope: unmapped in the destructor unless released.

#include <sys/mman.h>

#include <cstddef>
#include <utility>

class KvMapping {
public:
    KvMapping() = default;
    // Maps `length` bytes of the descriptor shared read-write; Valid() tells whether it worked.
    KvMapping(int fd, size_t length)
        : address_(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)),
          length_(length) {
        if (address_ == MAP_FAILED) {
            address_ = nullptr;
        }
    }
    ~KvMapping() {
        if (address_ != nullptr) {
            munmap(address_, length_);
        }
    }
    KvMapping(KvMapping&& other) noexcept
        : address_(std::exchange(other.address_, nullptr)), length_(other.length_) {}
    KvMapping& operator=(KvMapping&& other) noexcept {
        std::swap(address_, other.address_);
        std::swap(length_, other.length_);
        return *this;
    }
    KvMapping(const KvMapping&) = delete;
    KvMapping& operator=(const KvMapping&) = delete;

    bool Valid() const { return address_ != nullptr; }
    void* Get() const { return address_; }
    // Hands the mapping to the caller, who unmaps it.
    void* Release() { return std::exchange(address_, nullptr); }

private:
    void* address_ = nullptr;
    size_t length_ = 0;
};
