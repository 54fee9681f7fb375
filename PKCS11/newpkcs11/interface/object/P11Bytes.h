#pragma once
// Byte buffers for attribute values and blobs. Objects carry key material, so every block a
// buffer gives back (on destruction or when it grows) is cleared first.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "KvMem.h"

template <class T>
struct P11WipeAllocator {
    using value_type = T;
    P11WipeAllocator() = default;
    template <class U>
    P11WipeAllocator(const P11WipeAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        KvMemSafeClear(p, static_cast<uint32_t>(n * sizeof(T)));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const P11WipeAllocator<U>&) const {
        return true;
    }
    template <class U>
    bool operator!=(const P11WipeAllocator<U>&) const {
        return false;
    }
};

using P11Bytes = std::vector<uint8_t, P11WipeAllocator<uint8_t>>;
