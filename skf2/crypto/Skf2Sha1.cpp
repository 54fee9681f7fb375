// SHA-1. Whole blocks are hashed straight from the caller's data; only a partial block is
// kept in the context.
#include "skf2/crypto/Skf2Sha1.h"

#include <cstring>

#include "skf2/crypto/Skf2BlockFeed.h"
#include "skf2/base/Skf2Bytes.h"

namespace {

// Folds one 64-byte block into h: 16 big-endian words are expanded to 80, one for each round.
void SHA1ProcessMessageBlock(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
        w[t] = Skf2Load32Be(block + 4 * t);
    }
    for (int t = 16; t < 80; ++t) {
        w[t] = Skf2Rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    }
    // The rounds work on copies because the old h is added back at the end.
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        uint32_t f;
        uint32_t k;
        // Each group of 20 rounds has its own constant and mixing function: choice, parity,
        // majority, then parity again.
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        const uint32_t temp = Skf2Rotl32(a, 5) + f + e + w[t] + k;
        // The registers shift from e down to a, so each takes its neighbour's value before that is
        // overwritten.
        e = d;
        d = c;
        c = Skf2Rotl32(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

// Counts `bytes` more bytes; false when the count passes 2^64 - 1 bits.
bool SHA1Count(SHA1Context* ctx, unsigned int bytes) {
    const uint64_t before = (uint64_t{ctx->Length_High} << 32) | ctx->Length_Low;
    // Widened before the multiplication: 2^29 bytes are 2^32 bits, which sets Length_High to 1 and
    // Length_Low to 0.
    const uint64_t add = uint64_t{bytes} * 8;
    const uint64_t after = before + add;
    ctx->Length_Low = static_cast<uint32_t>(after);
    ctx->Length_High = static_cast<uint32_t>(after >> 32);
    // Unsigned addition wraps on overflow, which leaves a sum smaller than the old count.
    return after >= before;
}

void SHA1PadMessage(SHA1Context* ctx) {
    // The bit count goes in high word first, and is read here before SHA1Result clears it.
    uint8_t bits[8];
    Skf2Store32Be(bits, ctx->Length_High);
    Skf2Store32Be(bits + 4, ctx->Length_Low);
    Skf2FinishBlocks(
        ctx->Message_Block, static_cast<size_t>(ctx->Message_Block_Index), bits,
        [ctx](const uint8_t* b) { SHA1ProcessMessageBlock(ctx->Intermediate_Hash, b); });
    ctx->Message_Block_Index = 0;
}

}  // namespace

int SHA1Reset(SHA1Context* ctx) {
    if (ctx == nullptr) {
        return shaNull;
    }
    // Also clears Computed and Corrupted, so a used or failed context can start a new message.
    memset(ctx, 0, sizeof(*ctx));
    ctx->Intermediate_Hash[0] = 0x67452301;
    ctx->Intermediate_Hash[1] = 0xefcdab89;
    ctx->Intermediate_Hash[2] = 0x98badcfe;
    ctx->Intermediate_Hash[3] = 0x10325476;
    ctx->Intermediate_Hash[4] = 0xc3d2e1f0;
    return shaSuccess;
}

int SHA1Input(SHA1Context* ctx, const uint8_t* data, unsigned int length) {
    // Tested before the state, so empty input succeeds on a computed or corrupted context and
    // changes nothing.
    if (length == 0) {
        return shaSuccess;
    }
    if (ctx == nullptr || data == nullptr) {
        return shaNull;
    }
    if (ctx->Computed) {
        // The mark sticks: a later SHA1Result returns this error instead of the digest, until
        // SHA1Reset.
        ctx->Corrupted = shaStateError;
        return shaStateError;
    }
    if (ctx->Corrupted) {
        return ctx->Corrupted;
    }
    // Counted before hashing, so a message that is too long is refused before any of this input
    // reaches the hash.
    if (!SHA1Count(ctx, length)) {
        ctx->Corrupted = shaInputTooLong;
        return shaInputTooLong;
    }
    const size_t used = Skf2FeedBlocks(
        ctx->Message_Block, static_cast<size_t>(ctx->Message_Block_Index), data, length,
        [ctx](const uint8_t* block) { SHA1ProcessMessageBlock(ctx->Intermediate_Hash, block); });
    // The next call continues filling Message_Block from this index.
    ctx->Message_Block_Index = static_cast<int16_t>(used);
    return shaSuccess;
}

int SHA1Result(SHA1Context* ctx, uint8_t digest[20]) {
    if (ctx == nullptr || digest == nullptr) {
        return shaNull;
    }
    if (ctx->Corrupted) {
        return ctx->Corrupted;
    }
    // Padding changes the hash, so it runs once; repeated calls only write out Intermediate_Hash
    // again.
    if (!ctx->Computed) {
        SHA1PadMessage(ctx);
        // Leftover message bytes and the count are cleared, while Intermediate_Hash stays because
        // it now holds the digest.
        memset(ctx->Message_Block, 0, sizeof(ctx->Message_Block));
        ctx->Length_Low = ctx->Length_High = 0;
        ctx->Computed = 1;
    }
    for (int i = 0; i < 5; ++i) {
        Skf2Store32Be(digest + 4 * i, ctx->Intermediate_Hash[i]);
    }
    return shaSuccess;
}
