#include <cstring>

#include "crypto/symm/KvBlockFeed.h"
#include "platform/base/KvByteOrder.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"

namespace {

constexpr uint32_t kMd5Init[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) {
    return z ^ (x & (y ^ z));
}
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (z & (x ^ y));
}
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) {
    return y ^ (x | ~z);
}

#define MD5_STEP(f, a, b, c, d, x, t, s) \
    a += f(b, c, d) + (x) + (t);         \
    a = b + KvRotl32(a, s)

void Compress(uint32_t st[4], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = KvLoadLe32(block + 4 * i);
    }
    uint32_t a = st[0], b = st[1], c = st[2], d = st[3];

    MD5_STEP(F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(F, b, c, d, a, x[15], 0x49b40821, 22);

    MD5_STEP(G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    MD5_STEP(H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(H, b, c, d, a, x[2], 0xc4ac5665, 23);

    MD5_STEP(I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(I, b, c, d, a, x[9], 0xeb86d391, 21);

    st[0] += a;
    st[1] += b;
    st[2] += c;
    st[3] += d;
}

#undef MD5_STEP

void SetByteCount(BlkMd5CtxTag* ctx, uint64_t bytes) {
    const uint64_t bits = bytes << 3;
    ctx->bitCountLo = static_cast<uint32_t>(bits);
    ctx->bitCountHi = static_cast<uint32_t>(bits >> 32);
}

uint64_t ByteCount(const BlkMd5CtxTag* ctx) {
    return ((static_cast<uint64_t>(ctx->bitCountHi) << 32) | ctx->bitCountLo) >> 3;
}

}  // namespace

void MD5Transform(BlkMd5CtxTag* ctx, const uint8_t* block) {
    Compress(ctx->state, block);
}

void mrMd5_Init(BlkMd5CtxTag* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->state, kMd5Init, sizeof kMd5Init);
}

void mrMd5_Update(BlkMd5CtxTag* ctx, const void* data, uint64_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const uint64_t total = ByteCount(ctx);
    SetByteCount(ctx, total + length);
    KvFeedBlocks64(ctx->buffer, static_cast<uint32_t>(total & 63), in, length,
                   [ctx](const uint8_t* blocks, uint64_t count) {
                       for (uint64_t i = 0; i < count; ++i) {
                           Compress(ctx->state, blocks + 64 * i);
                       }
                   });
}

void mrMd5_Final(BlkMd5CtxTag* ctx, uint8_t* digest) {
    uint8_t tail[8];
    KvStoreLe32(tail, ctx->bitCountLo);
    KvStoreLe32(tail + 4, ctx->bitCountHi);
    static const uint8_t kPad[64] = {0x80};
    size_t used = static_cast<size_t>(ByteCount(ctx) & 63);
    mrMd5_Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
    mrMd5_Update(ctx, tail, 8);
    for (int i = 0; i < 4; ++i) {
        KvStoreLe32(digest + 4 * i, ctx->state[i]);
    }
    KvMemSafeClear(ctx, sizeof *ctx);
}

void mrMd5_SetIv(BlkMd5CtxTag* ctx, const uint8_t* value, uint64_t byteCount) {
    for (int i = 0; i < 4; ++i) {
        ctx->state[i] = KvLoadLe32(value + 4 * i);
    }
    SetByteCount(ctx, byteCount);
}

void mrMd5_GetIv(BlkMd5CtxTag* ctx, uint8_t* value, uint64_t* byteCount) {
    for (int i = 0; i < 4; ++i) {
        KvStoreLe32(value + 4 * i, ctx->state[i]);
    }
    if (byteCount != nullptr) {
        *byteCount = static_cast<uint32_t>(ByteCount(ctx));
    }
    KvMemSafeClear(ctx, sizeof *ctx);
}
