// SM3 (GM/T 0004) and its key derivation (GM/T 0003). Whole blocks are compressed straight
// from the caller's buffer; only a partial block is copied into the context.
#include <cstdlib>
#include <cstring>

#include "crypto/symm/KvBlockFeed.h"
#include "platform/base/KvByteOrder.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"

namespace {

constexpr uint32_t kSm3Iv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};

constexpr uint32_t RotlC(uint32_t x, unsigned n) {
    return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32));
}

// T_j rotated left by j, for every round.
struct RoundConstants {
    uint32_t k[64];
    constexpr RoundConstants() : k() {
        for (unsigned j = 0; j < 64; ++j) {
            k[j] = RotlC(j < 16 ? 0x79cc4519 : 0x7a879d8a, j);
        }
    }
};
constexpr RoundConstants kT;

inline uint32_t P0(uint32_t x) {
    return x ^ KvRotl32(x, 9) ^ KvRotl32(x, 17);
}
inline uint32_t P1(uint32_t x) {
    return x ^ KvRotl32(x, 15) ^ KvRotl32(x, 23);
}
inline uint32_t Ff0(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t Ff1(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (z & (x | y));
}
inline uint32_t Gg0(uint32_t x, uint32_t y, uint32_t z) {
    return x ^ y ^ z;
}
inline uint32_t Gg1(uint32_t x, uint32_t y, uint32_t z) {
    return z ^ (x & (y ^ z));
}

// The message schedule lives in a 16-word window: word i + 4 is expanded just before round
// i needs it, over the word i - 12 that no round reads any more. Interleaved with the rounds
// the expansion stays in registers and runs beside them.
#define SM3_W(i) w[(i)&15]
#define SM3_EXPAND(i)                                                          \
    SM3_W(i) = P1(SM3_W((i)-16) ^ SM3_W((i)-9) ^ KvRotl32(SM3_W((i)-3), 15)) ^ \
               KvRotl32(SM3_W((i)-13), 7) ^ SM3_W((i)-6)

// One round with the register roles passed in; B, D, F and H are updated in place and the
// caller rotates the names, which saves the moves of the textbook round. SM3 is bound by the
// latency of its E chain, so the sums add the words that E depends on last.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)               \
    do {                                                           \
        if ((j) >= 12) {                                           \
            SM3_EXPAND((j) + 4);                                   \
        }                                                          \
        const uint32_t a12 = KvRotl32(A, 12);                      \
        const uint32_t ss1 = KvRotl32((a12 + kT.k[j]) + E, 7);     \
        const uint32_t ss2 = ss1 ^ a12;                            \
        D = (D + (SM3_W(j) ^ SM3_W((j) + 4))) + FF(A, B, C) + ss2; \
        H = P0(((H + SM3_W(j)) + GG(E, F, G)) + ss1);              \
        B = KvRotl32(B, 9);                                        \
        F = KvRotl32(F, 19);                                       \
    } while (0)

#define SM3_FOUR(j, FF, GG)                             \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j), FF, GG);     \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG); \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG); \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG)

// The compression of whole blocks, inlined into one function per instruction set below.
__attribute__((always_inline)) inline void CompressBlocks(uint32_t v[8], const uint8_t* block,
                                                          size_t nBlocks) {
    uint32_t w[16];
    for (; nBlocks != 0; --nBlocks, block += 64) {
        for (int i = 0; i < 16; ++i) {
            w[i] = KvLoadBe32(block + 4 * i);
        }
        uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
        SM3_FOUR(0, Ff0, Gg0);
        SM3_FOUR(4, Ff0, Gg0);
        SM3_FOUR(8, Ff0, Gg0);
        SM3_FOUR(12, Ff0, Gg0);
        SM3_FOUR(16, Ff1, Gg1);
        SM3_FOUR(20, Ff1, Gg1);
        SM3_FOUR(24, Ff1, Gg1);
        SM3_FOUR(28, Ff1, Gg1);
        SM3_FOUR(32, Ff1, Gg1);
        SM3_FOUR(36, Ff1, Gg1);
        SM3_FOUR(40, Ff1, Gg1);
        SM3_FOUR(44, Ff1, Gg1);
        SM3_FOUR(48, Ff1, Gg1);
        SM3_FOUR(52, Ff1, Gg1);
        SM3_FOUR(56, Ff1, Gg1);
        SM3_FOUR(60, Ff1, Gg1);
        v[0] ^= a;
        v[1] ^= b;
        v[2] ^= c;
        v[3] ^= d;
        v[4] ^= e;
        v[5] ^= f;
        v[6] ^= g;
        v[7] ^= h;
    }
}

void CompressPlain(uint32_t v[8], const uint8_t* block, size_t nBlocks) {
    CompressBlocks(v, block, nBlocks);
}

// BMI2's rotate that leaves its source alone saves a move in most steps of the E chain.
__attribute__((target("bmi2"))) void CompressBmi2(uint32_t v[8], const uint8_t* block,
                                                  size_t nBlocks) {
    CompressBlocks(v, block, nBlocks);
}

using CompressFn = void (*)(uint32_t v[8], const uint8_t* block, size_t nBlocks);

// Chosen by CPU feature on first use, through an ordinary pointer: an ifunc resolver runs
// before the sanitizers' run time is up and breaks them at load.
void Compress(uint32_t v[8], const uint8_t* block, size_t nBlocks) {
    static const CompressFn chosen =
        __builtin_cpu_supports("bmi2") != 0 ? CompressBmi2 : CompressPlain;
    chosen(v, block, nBlocks);
}

#undef SM3_FOUR
#undef SM3_ROUND
#undef SM3_EXPAND
#undef SM3_W

}  // namespace

void ProcessOneGroup(const uint8_t* block, BlkSm3CtxTag* ctx) {
    Compress(ctx->v, block, 1);
    ++ctx->blocks;
}

void mrSm3_Init(BlkSm3CtxTag* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    std::memcpy(ctx->v, kSm3Iv, sizeof kSm3Iv);
}

void mrSm3_Update(BlkSm3CtxTag* ctx, const void* data, uint64_t length) {
    const uint8_t* in = static_cast<const uint8_t*>(data);
    ctx->bufLen = KvFeedBlocks64(ctx->buffer, ctx->bufLen, in, length,
                                 [ctx](const uint8_t* blocks, uint64_t count) {
                                     Compress(ctx->v, blocks, count);
                                     ctx->blocks += static_cast<uint32_t>(count);
                                 });
}

void mrSm3_Final(BlkSm3CtxTag* ctx, uint8_t* digest) {
    const uint64_t bits = (static_cast<uint64_t>(ctx->blocks) * 64 + ctx->bufLen) * 8;
    uint8_t* buf = ctx->buffer;
    uint32_t used = ctx->bufLen;
    buf[used++] = 0x80;
    if (used > 56) {
        std::memset(buf + used, 0, 64 - used);
        Compress(ctx->v, buf, 1);
        used = 0;
    }
    std::memset(buf + used, 0, 56 - used);
    KvStoreBe64(buf + 56, bits);
    Compress(ctx->v, buf, 1);
    ctx->bufLen = 0;
    for (int i = 0; i < 8; ++i) {
        KvStoreBe32(digest + 4 * i, ctx->v[i]);
    }
}

void mrSm3_SetIv(BlkSm3CtxTag* ctx, const uint8_t* value, uint64_t byteCount) {
    ctx->blocks = static_cast<uint32_t>(byteCount / 64);
    ctx->bufLen = 0;
    for (int i = 0; i < 8; ++i) {
        ctx->v[i] = KvLoadBe32(value + 4 * i);
    }
}

void mrSm3_GetIv(BlkSm3CtxTag* ctx, uint8_t* value, uint64_t* byteCount) {
    for (int i = 0; i < 8; ++i) {
        KvStoreBe32(value + 4 * i, ctx->v[i]);
    }
    if (byteCount != nullptr) {
        *byteCount = static_cast<uint32_t>(ctx->blocks * 64u);
    }
    ctx->bufLen = 0;
}

int32_t mrSm3_KDF(const uint8_t* z, uint32_t zlen, uint32_t counterStart, uint32_t klen,
                  uint8_t* k) {
    uint8_t* scratch = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(zlen) + 4));
    if (scratch == nullptr) {
        return -1;
    }
    if (zlen != 0) {
        std::memcpy(scratch, z, zlen);
    }
    BlkSm3CtxTag ctx;
    uint8_t block[KV_SM3_DIGEST];
    uint32_t counter = counterStart;
    for (uint64_t done = 0; done < klen; done += KV_SM3_DIGEST, ++counter) {
        KvStoreBe32(scratch + zlen, counter);
        mrSm3_Init(&ctx);
        mrSm3_Update(&ctx, scratch, static_cast<uint64_t>(zlen) + 4);
        mrSm3_Final(&ctx, block);
        const uint64_t take = klen - done < KV_SM3_DIGEST ? klen - done : KV_SM3_DIGEST;
        std::memcpy(k + done, block, take);
    }
    KvMemSafeClear(block, sizeof block);
    KvMemSafeClear(&ctx, sizeof ctx);
    KvMemSafeClear(scratch, zlen + 4);
    std::free(scratch);
    return 0;
}
