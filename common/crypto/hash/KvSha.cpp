// SHA-1 and SHA-2 cores: thin wrappers over the kit that carry the chaining value in the
// digest byte order.
#include "platform/base/KvByteOrder.h"
#include "crypto/hash/KvHashCore.h"

namespace {

// Passes SHA-1 and SHA-2 work to the kit and converts chaining values between native words and
// big-endian bytes, so the bytes 67 45 23 01 load as 0x67452301. Each load hands the kit the chain
// and the byte count together. Each export reads both out and then initialises the context afresh,
// so a caller who wants to go on must load the value back. SHA-384 shares the SHA-512 context,
// update and chain code and differs in its start and finish.
template <size_t N>
void LoadWords(const uint8_t* value, uint32_t (&h)[N]) {
    for (size_t i = 0; i < N; ++i) {
        h[i] = KvLoadBe32(value + 4 * i);
    }
}

// N follows from the array type, so value needs 20 bytes for SHA-1 and 32 for SHA-256.
template <size_t N>
void StoreWords(uint8_t* value, const uint32_t (&h)[N]) {
    for (size_t i = 0; i < N; ++i) {
        KvStoreBe32(value + 4 * i, h[i]);
    }
}

}  // namespace

void mrSha_Init(MpkSha1* ctx) {
    MpkSha1Init(ctx);
}
void mrSha_Update(MpkSha1* ctx, const void* data, uint64_t length) {
    MpkSha1Process(ctx, data, length);
}
void mrSha_Final(MpkSha1* ctx, uint8_t* digest) {
    MpkSha1Hash(ctx, digest);
}

void mrSha_SetIv(MpkSha1* ctx, const uint8_t* value, uint64_t byteCount) {
    uint32_t h[5];
    LoadWords(value, h);
    MpkSha1SetChain(ctx, h, byteCount);
}

void mrSha_GetIv(MpkSha1* ctx, uint8_t* value, uint64_t* byteCount) {
    uint32_t h[5];
    uint64_t count = 0;
    MpkSha1GetChain(ctx, h, &count);
    StoreWords(value, h);
    // Keeps the low 32 bits: a count of 2^32 + 64 comes out as 64.
    if (byteCount != nullptr) {
        *byteCount = static_cast<uint32_t>(count);
    }
    MpkSha1Init(ctx);
}

void mrSha256_Init(MpkSha256* ctx) {
    MpkSha256Init(ctx);
}
void mrSha256_Update(MpkSha256* ctx, const void* data, uint64_t length) {
    MpkSha256Process(ctx, data, length);
}
void mrSha256_Final(MpkSha256* ctx, uint8_t* digest) {
    MpkSha256Hash(ctx, digest);
}

void mrSha256_SetIv(MpkSha256* ctx, const uint8_t* value, uint64_t byteCount) {
    uint32_t h[8];
    LoadWords(value, h);
    MpkSha256SetChain(ctx, h, byteCount);
}

void mrSha256_GetIv(MpkSha256* ctx, uint8_t* value, uint64_t* byteCount) {
    uint32_t h[8];
    uint64_t count = 0;
    MpkSha256GetChain(ctx, h, &count);
    StoreWords(value, h);
    if (byteCount != nullptr) {
        *byteCount = static_cast<uint32_t>(count);
    }
    MpkSha256Init(ctx);
}

void mrSha384512_SetIv(MpkSha512* ctx, const uint8_t* value, uint32_t wordCount,
                       uint64_t byteCount) {
    uint64_t h[8] = {};
    // Stops at 8 words whatever wordCount says, so h is not overrun; words not loaded stay zero.
    for (uint32_t i = 0; i < wordCount && i < 8; ++i) {
        h[i] = KvLoadBe64(value + 8 * i);
    }
    MpkSha512SetChain(ctx, h, byteCount);
}

void mrSha512_GetIv(MpkSha512* ctx, uint8_t* value, uint64_t* byteCount) {
    uint64_t h[8];
    uint64_t count = 0;
    MpkSha512GetChain(ctx, h, &count);
    for (int i = 0; i < 8; ++i) {
        KvStoreBe64(value + 8 * i, h[i]);
    }
    if (byteCount != nullptr) {
        *byteCount = count;
    }
    // These are the SHA-512 start values even when the call came from mrSha384_GetIv, so a SHA-384
    // context needs its value loaded, or mrSha384_Init, before it takes more data.
    MpkSha512Init(ctx);
}

void mrSha384_Init(MpkSha512* ctx) {
    MpkSha384Init(ctx);
}
void mrSha384_Update(MpkSha512* ctx, const void* data, uint64_t length) {
    MpkSha512Process(ctx, data, length);
}
void mrSha384_Final(MpkSha512* ctx, uint8_t* digest) {
    MpkSha384Hash(ctx, digest);
}
void mrSha384_SetIv(MpkSha512* ctx, const uint8_t* value, uint64_t byteCount) {
    mrSha384512_SetIv(ctx, value, 8, byteCount);
}
// value must have room for 64 bytes, not the 48 of the digest, because going on needs all eight
// words.
void mrSha384_GetIv(MpkSha512* ctx, uint8_t* value, uint64_t* byteCount) {
    mrSha512_GetIv(ctx, value, byteCount);
}

void mrSha512_Init(MpkSha512* ctx) {
    MpkSha512Init(ctx);
}
void mrSha512_Update(MpkSha512* ctx, const void* data, uint64_t length) {
    MpkSha512Process(ctx, data, length);
}
void mrSha512_Final(MpkSha512* ctx, uint8_t* digest) {
    MpkSha512Hash(ctx, digest);
}
void mrSha512_SetIv(MpkSha512* ctx, const uint8_t* value, uint64_t byteCount) {
    mrSha384512_SetIv(ctx, value, 8, byteCount);
}
