// SM3. The compression works on eight registers whose roles rotate from round to round, so a
// round moves no register; all 64 rounds are written out, so every message word index is a
// constant.
#include "skf2/crypto/Skf2Sm3.h"

#include <cstring>

#include "skf2/crypto/Skf2BlockFeed.h"
#include "skf2/base/Skf2Bytes.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr uint32_t RotlConst(uint32_t x, unsigned n) {
    return n % 32 == 0 ? x : (x << (n % 32)) | (x >> (32 - n % 32));
}

// T(j) rotated left by j.
struct RoundConstants {
    uint32_t t[64];
    constexpr RoundConstants() : t() {
        for (unsigned j = 0; j < 64; ++j) {
            t[j] = RotlConst(j < 16 ? 0x79cc4519 : 0x7a879d8a, j);
        }
    }
};
constexpr RoundConstants kRound;

inline uint32_t P0(uint32_t x) {
    return x ^ Skf2Rotl32(x, 9) ^ Skf2Rotl32(x, 17);
}

inline uint32_t P1(uint32_t x) {
    return x ^ Skf2Rotl32(x, 15) ^ Skf2Rotl32(x, 23);
}

// Rounds 0..15 use the parity functions, 16..63 majority and choice.
#define SM3_FF0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_GG0(x, y, z) ((x) ^ (y) ^ (z))
#define SM3_FF1(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#define SM3_GG1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))

// The message words live in a window of 16: word j + 4 is expanded just before round j needs
// it, over word j - 12, which no round reads any more.
#define SM3_W(i) w[(i)&15]
#define SM3_EXPAND(i)                                                            \
    SM3_W(i) = P1(SM3_W((i)-16) ^ SM3_W((i)-9) ^ Skf2Rotl32(SM3_W((i)-3), 15)) ^ \
               Skf2Rotl32(SM3_W((i)-13), 7) ^ SM3_W((i)-6)

// Round j on registers named in their current roles; the new A lands in D and the new E in
// H, so the next round names them (D, A, B, C, H, E, F, G).
#define SM3_ROUND(j, FF, GG, A, B, C, D, E, F, G, H)               \
    do {                                                           \
        if ((j) >= 12) {                                           \
            SM3_EXPAND((j) + 4);                                   \
        }                                                          \
        const uint32_t a12 = Skf2Rotl32(A, 12);                    \
        const uint32_t ss1 = Skf2Rotl32(a12 + E + kRound.t[j], 7); \
        const uint32_t ss2 = ss1 ^ a12;                            \
        D = FF(A, B, C) + D + ss2 + (SM3_W(j) ^ SM3_W((j) + 4));   \
        H = P0(GG(E, F, G) + H + ss1 + SM3_W(j));                  \
        B = Skf2Rotl32(B, 9);                                      \
        F = Skf2Rotl32(F, 19);                                     \
    } while (0)

#define SM3_FOUR(j, FF, GG)                             \
    SM3_ROUND(j, FF, GG, a, b, c, d, e, f, g, h);       \
    SM3_ROUND((j) + 1, FF, GG, d, a, b, c, h, e, f, g); \
    SM3_ROUND((j) + 2, FF, GG, c, d, a, b, g, h, e, f); \
    SM3_ROUND((j) + 3, FF, GG, b, c, d, a, f, g, h, e)

void SM3Transform(uint32_t s[8], const uint8_t* block) {
    uint32_t w[16];
    for (int j = 0; j < 16; ++j) {
        w[j] = Skf2Load32Be(block + 4 * j);
    }
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    SM3_FOUR(0, SM3_FF0, SM3_GG0);
    SM3_FOUR(4, SM3_FF0, SM3_GG0);
    SM3_FOUR(8, SM3_FF0, SM3_GG0);
    SM3_FOUR(12, SM3_FF0, SM3_GG0);
    SM3_FOUR(16, SM3_FF1, SM3_GG1);
    SM3_FOUR(20, SM3_FF1, SM3_GG1);
    SM3_FOUR(24, SM3_FF1, SM3_GG1);
    SM3_FOUR(28, SM3_FF1, SM3_GG1);
    SM3_FOUR(32, SM3_FF1, SM3_GG1);
    SM3_FOUR(36, SM3_FF1, SM3_GG1);
    SM3_FOUR(40, SM3_FF1, SM3_GG1);
    SM3_FOUR(44, SM3_FF1, SM3_GG1);
    SM3_FOUR(48, SM3_FF1, SM3_GG1);
    SM3_FOUR(52, SM3_FF1, SM3_GG1);
    SM3_FOUR(56, SM3_FF1, SM3_GG1);
    SM3_FOUR(60, SM3_FF1, SM3_GG1);
    s[0] ^= a;
    s[1] ^= b;
    s[2] ^= c;
    s[3] ^= d;
    s[4] ^= e;
    s[5] ^= f;
    s[6] ^= g;
    s[7] ^= h;
}

}  // namespace

void SM3_Init(SM3_CONTEXT* ctx) {
    static constexpr uint32_t kIv[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                        0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
    memcpy(ctx->state, kIv, sizeof(kIv));
    ctx->countLow = ctx->countHigh = 0;
}

void SM3_Update(SM3_CONTEXT* ctx, const uint8_t* data, unsigned int len) {
    Skf2BeDigestUpdate(ctx, data, len,
                       [ctx](const uint8_t* block) { SM3Transform(ctx->state, block); });
}

void SM3_Final(SM3_CONTEXT* ctx, uint8_t digest[32]) {
    Skf2BeDigestFinal(ctx, digest, 8,
                      [ctx](const uint8_t* block) { SM3Transform(ctx->state, block); });
    Skf2Wipe(ctx, sizeof(*ctx));
}
