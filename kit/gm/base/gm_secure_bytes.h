// A byte vector for working data that may hold secrets (plaintext, generator output, key
// schedules): its memory is wiped before it goes back to the heap, on every path.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace gm {

template <typename T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <typename U>
    CleansingAllocator(const CleansingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const CleansingAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const CleansingAllocator<U>&) const {
        return false;
    }
};

using SecureBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

// A few bytes in place that may hold a secret (a key share, a nonce, a shared point), wiped
// when they go.
template <size_t N>
struct SecretBytes {
    uint8_t bytes[N] = {};
    SecretBytes() = default;
    ~SecretBytes() { OPENSSL_cleanse(bytes, N); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    uint8_t* data() { return bytes; }
    const uint8_t* data() const { return bytes; }
};

}  // namespace gm
