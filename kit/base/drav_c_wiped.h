#pragma once
// A byte buffer for secrets (PIN copies, keys, plaintexts): cleared before it is released, so
// nothing of it lingers in freed memory. Allocation reports failure instead of throwing, as the
// kit's functions answer a short memory with a result code.

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

class CDravWiped {
public:
    CDravWiped() = default;
    ~CDravWiped() { Clear(); }
    CDravWiped(const CDravWiped&) = delete;
    CDravWiped& operator=(const CDravWiped&) = delete;
    CDravWiped(CDravWiped&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    CDravWiped& operator=(CDravWiped&& other) noexcept {
        if (this != &other) {
            Clear();
            bytes_ = std::exchange(other.bytes_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }

    // n zero bytes in place of the old content (which is cleared); false when memory is short.
    // A buffer of 0 bytes still has a valid data pointer.
    bool Allocate(size_t n) {
        Clear();
        bytes_ = static_cast<uint8_t*>(OPENSSL_zalloc(n > 0 ? n : 1));
        size_ = bytes_ != nullptr ? n : 0;
        return bytes_ != nullptr;
    }
    // A copy of n bytes of data.
    bool Assign(const void* data, size_t n) {
        if (!Allocate(n)) {
            return false;
        }
        if (n > 0) {
            std::memcpy(bytes_, data, n);
        }
        return true;
    }
    void Clear() {
        if (bytes_ != nullptr) {
            OPENSSL_clear_free(bytes_, size_ > 0 ? size_ : 1);
        }
        bytes_ = nullptr;
        size_ = 0;
    }

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    char* chars() { return reinterpret_cast<char*>(bytes_); }
    size_t size() const { return size_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
};
