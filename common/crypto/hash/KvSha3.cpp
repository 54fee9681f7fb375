// SHA-3 and Keccak sponge over Keccak-f[1600]. Whole blocks are absorbed a lane at a time;
// the byte absorber serves partial blocks and the padding.
#include <cstring>

#include "platform/base/KvByteOrder.h"
#include "crypto/hash/KvHashCore.h"

namespace {

constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

void AbsorbByte(BlkSha3CtxTag* ctx, uint8_t byte) {
    const uint64_t p = ctx->count % static_cast<uint64_t>(ctx->rate);
    ctx->lanes[p / 8] ^= static_cast<uint64_t>(byte) << (8 * (p % 8));
    ++ctx->count;
    if (ctx->count % static_cast<uint64_t>(ctx->rate) == 0) {
        KeccakF1600(ctx->lanes);
    }
}

// Rho rotation of lane x + 5y.
constexpr unsigned kRhoOf[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                 25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
// The lane that pi brings to position x + 5y: lane (x + 3y) mod 5 + 5x.
constexpr unsigned PiSource(unsigned i) {
    return (i % 5 + 3 * (i / 5)) % 5 + 5 * (i % 5);
}

// One round from a into e. c holds the column parities of a on entry and leaves with those of
// e, summed while e is written, so that theta never reads the whole state again. Loops have
// constant trip counts and are unrolled: every lane index is a constant.
__attribute__((always_inline)) inline void Round(const uint64_t* a, uint64_t* e, uint64_t c[5],
                                                 uint64_t roundConstant) {
    uint64_t d[5];
#pragma GCC unroll 5
    for (unsigned x = 0; x < 5; ++x) {
        d[x] = c[(x + 4) % 5] ^ KvRotl64(c[(x + 1) % 5], 1);
    }
#pragma GCC unroll 5
    for (unsigned x = 0; x < 5; ++x) {
        c[x] = 0;
    }
#pragma GCC unroll 5
    for (unsigned y = 0; y < 5; ++y) {
        uint64_t b[5];
#pragma GCC unroll 5
        for (unsigned x = 0; x < 5; ++x) {
            const unsigned s = PiSource(x + 5 * y);
            b[x] = KvRotl64(a[s] ^ d[s % 5], kRhoOf[s]);
        }
#pragma GCC unroll 5
        for (unsigned x = 0; x < 5; ++x) {
            uint64_t v = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5]);
            if (x + y == 0) {
                v ^= roundConstant;
            }
            e[x + 5 * y] = v;
            c[x] ^= v;
        }
    }
}

// The rounds in pairs, the state going to a scratch copy and back.
__attribute__((always_inline)) inline void Permute(uint64_t st[25]) {
    uint64_t e[25], c[5];
#pragma GCC unroll 5
    for (unsigned x = 0; x < 5; ++x) {
        c[x] = st[x] ^ st[x + 5] ^ st[x + 10] ^ st[x + 15] ^ st[x + 20];
    }
    for (unsigned round = 0; round < 24; round += 2) {
        Round(st, e, c, kRoundConstants[round]);
        Round(e, st, c, kRoundConstants[round + 1]);
    }
}

void PermutePlain(uint64_t st[25]) {
    Permute(st);
}

// BMI1's and-not and BMI2's rotate that leaves its source alone save about a sixth of the
// instructions of a round.
__attribute__((target("bmi,bmi2"))) void PermuteBmi(uint64_t st[25]) {
    Permute(st);
}

}  // namespace

// Chosen by CPU feature on first use, through an ordinary pointer (see KvSm3.cpp).
void KeccakF1600(uint64_t st[25]) {
    static void (*const chosen)(uint64_t*) =
        __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0 ? PermuteBmi
                                                                                  : PermutePlain;
    chosen(st);
}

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
    if (rate - ctx->count % rate == 1) {
        AbsorbByte(ctx, static_cast<uint8_t>(ctx->pad | 0x80));
    } else {
        AbsorbByte(ctx, ctx->pad);
        // The zero bytes change no lane; only the count moves on to the last byte.
        ctx->count += rate - 1 - ctx->count % rate;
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
    uint64_t p = ctx->count % rate;
    ctx->count += length;
    while (length != 0) {
        if (p == 0 && length >= rate) {
            for (uint64_t i = 0; i < rate / 8; ++i) {
                ctx->lanes[i] ^= KvLoadLe64(in + 8 * i);
            }
            KeccakF1600(ctx->lanes);
            in += rate;
            length -= rate;
            continue;
        }
        const uint64_t take = length < rate - p ? length : rate - p;
        for (uint64_t i = 0; i < take; ++i, ++p) {
            ctx->lanes[p / 8] ^= static_cast<uint64_t>(in[i]) << (8 * (p % 8));
        }
        in += take;
        length -= take;
        if (p == rate) {
            KeccakF1600(ctx->lanes);
            p = 0;
        }
    }
}

void mrSha3_Final(BlkSha3CtxTag* ctx, uint8_t* digest) {
    sha3_hash(ctx, digest);
}

void mrSha3_SetIv(BlkSha3CtxTag* ctx, const uint8_t* value, uint64_t byteCount) {
    ctx->count = byteCount;
    for (int i = 0; i < 25; ++i) {
        ctx->lanes[i] = KvLoadLe64(value + 8 * i);
    }
}

void mrSha3_GetIv(BlkSha3CtxTag* ctx, uint8_t* value, uint64_t* byteCount) {
    for (int i = 0; i < 25; ++i) {
        KvStoreLe64(value + 8 * i, ctx->lanes[i]);
    }
    if (byteCount != nullptr) {
        *byteCount = ctx->count;
    }
}
