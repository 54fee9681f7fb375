#pragma once
// The buffering shared by the 64-byte block digests (MD5, SHA-1, SHA-256, SM3): whole blocks
// are compressed straight from the caller's data, only a partial block waits in the context.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "skf2/base/Skf2Bytes.h"

// Adds `len` bytes to a bit count kept in two words (low first); returns how many bytes of a
// partial block were waiting before.
inline size_t Skf2CountBits(uint32_t* low, uint32_t* high, size_t len) {
    const size_t used = (*low >> 3) & 63;
    const uint64_t bits = ((uint64_t{*high} << 32) | *low) + uint64_t{len} * 8;
    *low = static_cast<uint32_t>(bits);
    *high = static_cast<uint32_t>(bits >> 32);
    return used;
}

// Feeds `len` bytes to a digest whose block buffer holds `used` bytes; returns the new fill.
template <class Compress>
size_t Skf2FeedBlocks(uint8_t buffer[64], size_t used, const uint8_t* data, size_t len,
                      Compress compress) {
    if (len == 0) {
        return used;
    }
    if (used > 0) {
        const size_t take = len < 64 - used ? len : 64 - used;
        memcpy(buffer + used, data, take);
        used += take;
        data += take;
        len -= take;
        if (used < 64) {
            return used;
        }
        compress(buffer);
    }
    for (; len >= 64; data += 64, len -= 64) {
        compress(data);
    }
    memcpy(buffer, data, len);
    return len;
}

// The final padding: 0x80, zeros, and the message length in the last 8 bytes as the digest
// writes it (`lengthField`, already in its byte order).
template <class Compress>
void Skf2FinishBlocks(uint8_t buffer[64], size_t used, const uint8_t lengthField[8],
                      Compress compress) {
    buffer[used++] = 0x80;
    if (used > 56) {
        memset(buffer + used, 0, 64 - used);
        compress(buffer);
        used = 0;
    }
    memset(buffer + used, 0, 56 - used);
    memcpy(buffer + 56, lengthField, 8);
    compress(buffer);
}

// Update and final of the digests whose context holds `state` words, a bit count
// `countLow`/`countHigh` and a 64-byte `buffer`, and whose words and length are big-endian
// (SHA-256, SM3). The final writes `words` state words as the digest.
template <class Ctx, class Compress>
void Skf2BeDigestUpdate(Ctx* ctx, const uint8_t* data, size_t len, Compress compress) {
    const size_t used = Skf2CountBits(&ctx->countLow, &ctx->countHigh, len);
    Skf2FeedBlocks(ctx->buffer, used, data, len, compress);
}

template <class Ctx, class Compress>
void Skf2BeDigestFinal(Ctx* ctx, uint8_t* digest, size_t words, Compress compress) {
    uint8_t bits[8];
    Skf2Store32Be(bits, ctx->countHigh);
    Skf2Store32Be(bits + 4, ctx->countLow);
    Skf2FinishBlocks(ctx->buffer, (ctx->countLow >> 3) & 63, bits, compress);
    for (size_t i = 0; i < words; ++i) {
        Skf2Store32Be(digest + 4 * i, ctx->state[i]);
    }
}
