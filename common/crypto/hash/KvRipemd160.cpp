// RIPEMD-160. Whole blocks are compressed straight from the caller's buffer.
#include <cstring>

#include "crypto/symm/KvBlockFeed.h"
#include "platform/base/KvByteOrder.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"

namespace {

// Keeps a running state of five words and a byte count whose low six bits say how many bytes wait
// in the buffer. ripemd160_Update moves the count and has full blocks compressed; ripemd160_Final
// pads through the same update and then wipes the context, so ripemd160_Init must come before
// another message. ripemd160_GetIv and ripemd160_SetIv carry the state between contexts as
// little-endian words, which works only at a 64-byte boundary because the buffer does not travel
// with it.
constexpr uint32_t kInit[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// Message word order, rotations and constants of the left and right lines, per round.
constexpr uint8_t kRl[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                             7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                             3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                             1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                             4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
constexpr uint8_t kRr[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                             12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t kSl[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                             7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                             11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                             11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                             9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kSr[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                             8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr uint32_t kKl[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kKr[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

// The left line takes these functions in order 0 to 4 and the right line in reverse. Cases 1 and 3
// are bit selects: x chooses between y and z in the first, z between x and y in the other.
inline uint32_t F(int j, uint32_t x, uint32_t y, uint32_t z) {
    switch (j) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        case 3:
            return (x & z) | (y & ~z);
        default:
            return x ^ (y | ~z);
    }
}

void Compress(uint32_t st[5], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = KvLoadLe32(block + 4 * i);
    }
    uint32_t al = st[0], bl = st[1], cl = st[2], dl = st[3], el = st[4];
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    for (int i = 0; i < 80; ++i) {
        // At i = 16 the left line uses function 1, word 7 and rotation 7, while the right line
        // uses function 3, word 6 and rotation 9.
        const int round = i / 16;
        uint32_t t = KvRotl32(al + F(round, bl, cl, dl) + x[kRl[i]] + kKl[round], kSl[i]) + el;
        al = el;
        el = dl;
        dl = KvRotl32(cl, 10);
        cl = bl;
        bl = t;
        t = KvRotl32(ar + F(4 - round, br, cr, dr) + x[kRr[i]] + kKr[round], kSr[i]) + er;
        ar = er;
        er = dr;
        dr = KvRotl32(cr, 10);
        cr = br;
        br = t;
    }
    // The new st[0] is worked out first but stored last: it needs the old st[1], and the line for
    // st[4] still needs the old st[0].
    const uint32_t t = st[1] + cl + dr;
    st[1] = st[2] + dl + er;
    st[2] = st[3] + el + ar;
    st[3] = st[4] + al + br;
    st[4] = st[0] + bl + cr;
    st[0] = t;
}

}  // namespace

void ripemd160_process(BlkRipemd160CtxTag* ctx, const uint8_t* block) {
    Compress(ctx->state, block);
}

void ripemd160_Init(BlkRipemd160CtxTag* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->state, kInit, sizeof kInit);
}

void ripemd160_Update(BlkRipemd160CtxTag* ctx, const void* data, uint32_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const uint32_t used = ctx->countLo & 63;
    const uint32_t before = ctx->countLo;
    ctx->countLo += length;
    // Unsigned wrap marks a carry: 0xFFFFFFF0 plus 0x20 gives 0x10, which is below the old value.
    if (ctx->countLo < before) {
        ++ctx->countHi;
    }
    KvFeedBlocks64(ctx->buffer, used, in, length, [ctx](const uint8_t* blocks, uint64_t count) {
        for (uint64_t i = 0; i < count; ++i) {
            Compress(ctx->state, blocks + 64 * i);
        }
    });
}

void ripemd160_Final(BlkRipemd160CtxTag* ctx, uint8_t* digest) {
    uint8_t tail[8];
    // Taken before the padding, which goes through ripemd160_Update and changes the count. Bytes
    // become bits across both words: 0x20000000 bytes give 0 in the low word and 1 in the high
    // one.
    KvStoreLe32(tail, ctx->countLo << 3);
    KvStoreLe32(tail + 4, (ctx->countHi << 3) | (ctx->countLo >> 29));
    static const uint8_t kPad[64] = {0x80};
    const uint32_t used = ctx->countLo & 63;
    // Fills to 56 bytes so that the 8 length bytes end the block: 3 used bytes take 53 more, while
    // 60 take 60 and spill into a second block. The most asked for is 64, at 56 used, which is the
    // size of kPad.
    ripemd160_Update(ctx, kPad, used < 56 ? 56 - used : 120 - used);
    ripemd160_Update(ctx, tail, 8);
    for (int i = 0; i < 5; ++i) {
        KvStoreLe32(digest + 4 * i, ctx->state[i]);
    }
    KvMemSafeClear(ctx, sizeof *ctx);
}

void ripemd160_SetIv(BlkRipemd160CtxTag* ctx, const uint8_t* value, uint64_t byteCount) {
    if (ctx == nullptr) {
        return;
    }
    std::memset(ctx, 0, sizeof *ctx);
    // The buffer is empty, so the count must be a multiple of 64; otherwise the next update would
    // take zeroed bytes for message bytes.
    ctx->countLo = static_cast<uint32_t>(byteCount);
    for (int i = 0; i < 5; ++i) {
        ctx->state[i] = KvLoadLe32(value + 4 * i);
    }
}

void ripemd160_GetIv(BlkRipemd160CtxTag* ctx, uint8_t* value, uint32_t* byteCount) {
    if (ctx == nullptr || value == nullptr) {
        return;
    }
    for (int i = 0; i < 5; ++i) {
        KvStoreLe32(value + 4 * i, ctx->state[i]);
    }
    if (byteCount != nullptr) {
        *byteCount = ctx->countLo;
    }
    KvMemSafeClear(ctx, sizeof *ctx);
}

void ripemd160(const void* data, int32_t length, uint8_t* digest) {
    BlkRipemd160CtxTag ctx;
    ripemd160_Init(&ctx);
    // A zero or negative length hashes the empty message and leaves data unread.
    if (length > 0) {
        ripemd160_Update(&ctx, data, static_cast<uint32_t>(length));
    }
    ripemd160_Final(&ctx, digest);
}
