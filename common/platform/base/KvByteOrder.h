#pragma once
// Byte-order loads and stores and rotations shared by the hash cores, the random pool and the
// multiprecision kit. Unaligned access goes through memcpy, which compiles to a single move.

#include <cstdint>
#include <cstring>

inline uint32_t KvLoadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t KvLoadLe64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

inline uint32_t KvLoadBe32(const uint8_t* p) {
    return __builtin_bswap32(KvLoadLe32(p));
}
inline uint64_t KvLoadBe64(const uint8_t* p) {
    return __builtin_bswap64(KvLoadLe64(p));
}

inline void KvStoreLe32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
inline void KvStoreLe64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}
inline void KvStoreBe32(uint8_t* p, uint32_t v) {
    KvStoreLe32(p, __builtin_bswap32(v));
}
inline void KvStoreBe64(uint8_t* p, uint64_t v) {
    KvStoreLe64(p, __builtin_bswap64(v));
}

inline uint32_t KvRotl32(uint32_t x, unsigned n) {
    return (x << (n & 31)) | (x >> ((32 - n) & 31));
}
inline uint64_t KvRotl64(uint64_t x, unsigned n) {
    return (x << (n & 63)) | (x >> ((64 - n) & 63));
}
