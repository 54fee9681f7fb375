// MD5 of RFC 1321, kept inside this file: only the one-shot MDString is offered.
#include "skf2/crypto/Skf2Md5.h"

#include <cstring>

#include "skf2/crypto/Skf2BlockFeed.h"
#include "skf2/base/Skf2Bytes.h"
#include "skf2/base/Skf2Wipe.h"

namespace {

// The running state of one digest. There is no separate fill field: the number of bytes waiting in
// the buffer is worked out from the low count word.
struct MD5_CTX {
    uint32_t state[4];
    uint32_t count[2];  // bits, low word first
    uint8_t buffer[64];
};

// The additive constants, one for each of the 64 steps, indexed by the step number.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Shift amounts per round group, four per group.
constexpr unsigned kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Mixes one 64-byte block into the state, reading it as sixteen little-endian words.
void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = Skf2Load32Le(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        // Each group of 16 steps has its own mixing function and its own order of message words.
        // In group 1 the index starts at (5 * 16 + 1) % 16 = 1 and goes on with 6 and 11; in group
        // 2 it starts at 5, in group 3 at 0. Each group uses every word once.
        switch (i / 16) {
            case 0:
                f = (b & c) | (~b & d);
                g = i;
                break;
            case 1:
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
                break;
        }
        // The order of the moves matters: c takes b before b is replaced, and the new b still
        // needs the old a, which is overwritten last.
        const uint32_t t = d;
        d = c;
        c = b;
        b = b + Skf2Rotl32(a + f + kSine[i] + x[g], kShift[i / 16][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    // The words are a copy of the message block, so they are cleared.
    Skf2Wipe(x, sizeof(x));
}

// The buffer needs no clearing, as a zero count marks it empty.
void MD5Init(MD5_CTX* ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
}

void MD5Update(MD5_CTX* ctx, const uint8_t* data, size_t len) {
    const size_t used = Skf2CountBits(&ctx->count[0], &ctx->count[1], len);
    Skf2FeedBlocks(ctx->buffer, used, data, len,
                   [ctx](const uint8_t* block) { MD5Transform(ctx->state, block); });
}

// Little-endian words to bytes.
void Encode_md(uint8_t* out, const uint32_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        Skf2Store32Le(out + 4 * i, in[i]);
    }
}

void MD5Final(MD5_CTX* ctx, uint8_t digest[16]) {
    uint8_t bits[8];
    // Taken before padding, so the length covers the message alone; the padding goes straight to
    // the buffer and is not counted. A 3-byte message gives 24 bits and a fill of 3.
    Encode_md(bits, ctx->count, 2);
    Skf2FinishBlocks(ctx->buffer, (ctx->count[0] >> 3) & 63, bits,
                     [ctx](const uint8_t* block) { MD5Transform(ctx->state, block); });
    Encode_md(digest, ctx->state, 4);
}

}  // namespace

void MDString(const uint8_t* data, int len, uint8_t digest[16]) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    // A negative length is treated as an empty message, and the data pointer is then not read.
    MD5Update(&ctx, data, len > 0 ? static_cast<size_t>(len) : 0);
    MD5Final(&ctx, digest);
    Skf2Wipe(&ctx, sizeof(ctx));
}
