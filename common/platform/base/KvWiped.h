#pragma once
// Owning memory for secrets (keys, PINs, plain blocks, MACs, key-bearing objects): every block
// it gives back, when it is destroyed or when it grows, is cleared first in a way the compiler
// cannot drop. Two forms: KvWipedArray for a size known when compiling (held in place, so it
// cannot fail), KvWipedBytes for one known at run time (through KvWipeAllocator).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "platform/base/KvMem.h"

template <class T>
struct KvWipeAllocator {
    using value_type = T;
    KvWipeAllocator() = default;
    template <class U>
    KvWipeAllocator(const KvWipeAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        KvMemSafeClear(p, static_cast<uint32_t>(n * sizeof(T)));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const KvWipeAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const KvWipeAllocator<U>&) const {
        return false;
    }
};

// Zero-filled at construction: KvWipedBytes buffer(n).
using KvWipedBytes = std::vector<uint8_t, KvWipeAllocator<uint8_t>>;

// Sizes *buffer to n zero bytes; false, with *buffer left as it was, when memory is short.
inline bool KvWipedResize(KvWipedBytes* buffer, size_t n) noexcept {
    try {
        buffer->assign(n, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

template <uint32_t N>
class KvWipedArray {
public:
    KvWipedArray() = default;
    KvWipedArray(const KvWipedArray&) = delete;
    KvWipedArray& operator=(const KvWipedArray&) = delete;
    ~KvWipedArray() { KvMemSafeClear(bytes_, N); }
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    static constexpr uint32_t size() { return N; }

private:
    uint8_t bytes_[N] = {};
};
