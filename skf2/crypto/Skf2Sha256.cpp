// SHA-256. Whole blocks are compressed straight from the caller's data.
#include "skf2/crypto/Skf2Sha256.h"

#include <cstring>

#include "skf2/crypto/Skf2BlockFeed.h"
#include "skf2/base/Skf2Bytes.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

// One additive constant per round, indexed by t; the order matters.
constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// A right rotation by n is a left one by 32 - n. The callers here use 2 to 25, so the left count
// stays between 7 and 30.
inline uint32_t Rotr(uint32_t x, unsigned n) {
    return Skf2Rotl32(x, 32 - n);
}

// Folds one 64-byte block into s: 16 big-endian words are expanded to 64, then 64 rounds mix them
// into copies of the state.
void SHA256_Transform(uint32_t s[8], const uint8_t* block) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t) {
        w[t] = Skf2Load32Be(block + 4 * t);
    }
    for (int t = 16; t < 64; ++t) {
        // The last term of s0 and s1 is a plain shift, not a rotation; its upper bits fall away.
        const uint32_t s0 = Rotr(w[t - 15], 7) ^ Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        const uint32_t s1 = Rotr(w[t - 2], 17) ^ Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
    for (int t = 0; t < 64; ++t) {
        // Both sums are taken from the old registers before any of them moves.
        const uint32_t t1 =
            h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
        const uint32_t t2 =
            (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        // Needs the old d, so it must come before d takes the value of c.
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // Adding the state from before the rounds chains this block to the earlier ones.
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
    s[4] += e;
    s[5] += f;
    s[6] += g;
    s[7] += h;
}

}  // namespace

void SHA256_Initial(SHA256_SOFT_TAG* ctx) {
    static constexpr uint32_t kIv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    memcpy(ctx->state, kIv, sizeof(kIv));
    // A zero count means no bytes are pending, so the buffer needs no initial value.
    ctx->countLow = ctx->countHigh = 0;
}

void SHA256_Update(SHA256_SOFT_TAG* ctx, const uint8_t* data, unsigned int len) {
    // The shared feeding code knows no algorithm; the lambda ties it to this compression and this
    // context's state.
    Skf2BeDigestUpdate(ctx, data, len,
                       [ctx](const uint8_t* block) { SHA256_Transform(ctx->state, block); });
}

void SHA256_Final(SHA256_SOFT_TAG* ctx, uint8_t digest[32], unsigned int* digestLen) {
    // The 8 is the number of state words in the digest, 32 bytes in all.
    Skf2BeDigestFinal(ctx, digest, 8,
                      [ctx](const uint8_t* block) { SHA256_Transform(ctx->state, block); });
    // Callers that know the fixed length may pass null.
    if (digestLen != nullptr) {
        *digestLen = 32;
    }
    // Must follow the digest output, which comes from the state. The wipe also removes the
    // starting values, so another message needs SHA256_Initial first.
    Skf2Wipe(ctx, sizeof(*ctx));
}
