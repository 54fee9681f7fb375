// SHA-3 and Keccak sponge over Keccak-f[1600]. Whole blocks are absorbed a lane at a time;
// the byte absorber serves partial blocks and the padding.
#include <cstring>

#include "KvByteOrder.h"
#include "KvHashCore.h"

namespace {

// Iota step: the entry for a round is XORed into lane 0 at the end of that round, so the order of
// the table is part of the permutation.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rho offsets and pi destinations along the lane walk starting at lane 1.
constexpr unsigned kRho[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                               27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// An entry is both the lane written and the lane picked up for the next step. Old lane 1, rotated
// by 1, lands in lane 10; old lane 10, rotated by 3, lands in lane 7. The last entry, 1, closes
// the cycle. Lane 0 is absent because it neither moves nor rotates. The table has to stay in step
// with kRho.
constexpr unsigned kPi[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                              15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// Permutes as soon as a block is full, so a count that is a multiple of the rate means the state
// is ready for a new block. With rate 136 and count 141, p is 5 and the byte goes into lane 0,
// shifted left by 40.
void AbsorbByte(BlkSha3CtxTag* ctx, uint8_t byte) {
    const uint64_t p = ctx->count % static_cast<uint64_t>(ctx->rate);
    ctx->lanes[p / 8] ^= static_cast<uint64_t>(byte) << (8 * (p % 8));
    ++ctx->count;
    if (ctx->count % static_cast<uint64_t>(ctx->rate) == 0) {
        KeccakF1600(ctx->lanes);
    }
}

}  // namespace

void KeccakF1600(uint64_t a[25]) {
    for (int round = 0; round < 24; ++round) {
        uint64_t c[5];
        // Theta: the five column parities are taken before a lane changes, since the loop below
        // needs the old values of both neighbouring columns.
        for (int x = 0; x < 5; ++x) {
            c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        }
        for (int x = 0; x < 5; ++x) {
            const uint64_t d = c[(x + 4) % 5] ^ KvRotl64(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) {
                a[y + x] ^= d;
            }
        }
        uint64_t current = a[1];
        for (int i = 0; i < 24; ++i) {
            const unsigned j = kPi[i];
            const uint64_t next = a[j];
            a[j] = KvRotl64(current, kRho[i]);
            current = next;
        }
        for (int y = 0; y < 25; y += 5) {
            // Chi reads the old neighbours of a lane, so the row is copied before it is
            // overwritten.
            const uint64_t r0 = a[y], r1 = a[y + 1], r2 = a[y + 2], r3 = a[y + 3], r4 = a[y + 4];
            a[y] = r0 ^ (~r1 & r2);
            a[y + 1] = r1 ^ (~r2 & r3);
            a[y + 2] = r2 ^ (~r3 & r4);
            a[y + 3] = r3 ^ (~r4 & r0);
            a[y + 4] = r4 ^ (~r0 & r1);
        }
        a[0] ^= kRoundConstants[round];
    }
}

// The capacity is twice the digest length: a 32-byte digest gives rate 136, a 64-byte digest rate
// 72. The pad byte is the sole difference between Keccak and SHA-3 here.
void sha3_init(BlkSha3CtxTag* ctx, uint8_t keccak, int32_t digestLen) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->digestLen = digestLen;
    ctx->rate = 200 - 2 * digestLen;
    ctx->pad = keccak ? 0x01 : 0x06;
}

void sha3_process(BlkSha3CtxTag* ctx, uint8_t byte) {
    AbsorbByte(ctx, byte);
}

void sha3_hash(BlkSha3CtxTag* ctx, uint8_t* digest) {
    const uint64_t rate = static_cast<uint64_t>(ctx->rate);
    // With one byte left in the block, both ends of the padding share it: 0x06 | 0x80 gives 0x86
    // for SHA-3.
    if (rate - ctx->count % rate == 1) {
        AbsorbByte(ctx, static_cast<uint8_t>(ctx->pad | 0x80));
    } else {
        AbsorbByte(ctx, ctx->pad);
        // The zero bytes change no lane; only the count moves on to the last byte.
        ctx->count += rate - 1 - ctx->count % rate;
        // This byte fills the block and so triggers the last permutation. With rate 136 and 10
        // bytes in the block, the pad makes the count 11, the skip adds 124, and 0x80 goes to
        // position 135.
        AbsorbByte(ctx, 0x80);
    }
    for (int32_t i = 0; i < ctx->digestLen; ++i) {
        digest[i] = static_cast<uint8_t>(ctx->lanes[i / 8] >> (8 * (i % 8)));
    }
}

void mrSha3_Init(BlkSha3CtxTag* ctx, uint8_t keccak, int32_t digestLen) {
    sha3_init(ctx, keccak, digestLen);
}

void mrSha3_Update(BlkSha3CtxTag* ctx, const void* data, uint64_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const uint64_t rate = static_cast<uint64_t>(ctx->rate);
    while (length != 0) {
        // Whole lanes can be absorbed at a block boundary only. With rate 136, count 130 and 300
        // bytes of input, 6 bytes go singly, then two blocks, then 22 bytes singly.
        if (ctx->count % rate == 0 && length >= rate) {
            for (uint64_t i = 0; i < rate / 8; ++i) {
                ctx->lanes[i] ^= KvLoadLe64(in + 8 * i);
            }
            KeccakF1600(ctx->lanes);
            ctx->count += rate;
            in += rate;
            length -= rate;
        } else {
            AbsorbByte(ctx, *in++);
            --length;
        }
    }
}

void mrSha3_Final(BlkSha3CtxTag* ctx, uint8_t* digest) {
    sha3_hash(ctx, digest);
}

// Restores the count and the lanes but not the rate, digest length or pad, so the context must
// have been initialised for the same algorithm first.
void mrSha3_SetIv(BlkSha3CtxTag* ctx, const uint8_t* value, uint64_t byteCount) {
    ctx->count = byteCount;
    for (int i = 0; i < 25; ++i) {
        ctx->lanes[i] = KvLoadLe64(value + 8 * i);
    }
}

// Leaves the context as it was, so hashing can go on after an export. The count pointer may be
// null.
void mrSha3_GetIv(BlkSha3CtxTag* ctx, uint8_t* value, uint64_t* byteCount) {
    for (int i = 0; i < 25; ++i) {
        KvStoreLe64(value + 8 * i, ctx->lanes[i]);
    }
    if (byteCount != nullptr) {
        *byteCount = ctx->count;
    }
}
