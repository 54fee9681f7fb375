// HMAC (RFC 2104) over every hash of the front end.
#include <cstdlib>

#include "crypto/hash/KvHash.h"
#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"

// Computes HMAC as two running hashes: the inner one takes the first pad block and then the
// message, the outer one takes the second pad block and then the inner digest. KvHmacInit feeds
// both pads, KvHmacUpdate touches the inner hash only, and KvHmacFinal joins the two; after that
// neither hash holds its pad, so a context gives one MAC. The keyed-pads record saves both
// chaining values just after the pads and loads them again before each message. Hmac2Msg stands
// apart as a plain unkeyed hash.
struct BlkHmacCtxTag {
    BlkHashCtxTag* inner;  // fed with key XOR 0x36
    BlkHashCtxTag* outer;  // fed with key XOR 0x5C
};

namespace {

// Feeds key XOR pad, continued with pad up to the block size.
uint32_t FeedPad(BlkHashCtxTag* ctx, const uint8_t* key, uint32_t keyLen, uint32_t block,
                 uint8_t pad, uint8_t* scratch) {
    // scratch must hold block bytes. A key byte 0x01 becomes 0x37 under pad 0x36, and positions
    // past the key become the pad itself, as if the key were filled up with zeros.
    for (uint32_t i = 0; i < block; ++i) {
        scratch[i] = static_cast<uint8_t>((i < keyLen ? key[i] : 0) ^ pad);
    }
    return KvHashUpdate(ctx, scratch, block);
}

uint32_t DigestSize(const BlkHashCtxTag* ctx) {
    uint32_t digest = 0;
    KvHashGetInfo(ctx, nullptr, nullptr, &digest);
    return digest;
}

}  // namespace

uint32_t HmacKeyConvert(const uint8_t* key, uint32_t keyLength, int32_t id, uint32_t blockSize,
                        uint8_t* output, uint32_t* length) {
    if (output == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (key == nullptr || keyLength == 0) {
        *length = 0;
        return KV_OK;
    }
    // With a 64-byte block, a 64-byte key passes as it is and a 65-byte key under SHA-256 shrinks
    // to its 32-byte digest.
    if (keyLength <= blockSize) {
        return KvGetReturnData(key, keyLength, output, length);
    }
    uint8_t digest[KV_HASH_MAX_DIGEST];
    const uint32_t n = KvHashData(static_cast<KvHashAlgId>(id), key, keyLength, digest);
    uint32_t rc = KvGetReturnData(digest, n, output, length);
    KvMemSafeClear(digest, sizeof digest);
    return rc;
}

uint32_t KvHmacInit(KvHashAlgId id, const uint8_t* chainingValue, const uint8_t* key,
                    int32_t keyLength, BlkHmacCtxTag** out) {
    if (out == nullptr || keyLength < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    // Zeroed memory leaves both hash pointers null, so KvHmacRelease can tidy up whichever step
    // below fails.
    auto* ctx = static_cast<BlkHmacCtxTag*>(std::calloc(1, sizeof(BlkHmacCtxTag)));
    if (ctx == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    uint8_t prepared[KV_HMAC_KEY_BUFFER];
    uint8_t pad[KV_HMAC_KEY_BUFFER];
    uint32_t preparedLen = sizeof prepared;
    uint32_t block = 0;
    uint32_t rc = KvHashInit(&ctx->inner, chainingValue, id);
    if (rc == KV_OK) {
        rc = KvHashInit(&ctx->outer, chainingValue, id);
    }
    if (rc == KV_OK) {
        rc = KvHashGetInfo(ctx->inner, &block, nullptr, nullptr);
    }
    if (rc == KV_OK) {
        rc = HmacKeyConvert(key, static_cast<uint32_t>(keyLength), static_cast<int32_t>(id), block,
                            prepared, &preparedLen);
    }
    if (rc == KV_OK) {
        // One whole block goes in, which leaves the hash at a block boundary; KvHmacPadsInit
        // depends on that when it exports the chaining value.
        rc = FeedPad(ctx->inner, prepared, preparedLen, block, 0x36, pad);
    }
    if (rc == KV_OK) {
        rc = FeedPad(ctx->outer, prepared, preparedLen, block, 0x5C, pad);
    }
    KvMemSafeClear(prepared, sizeof prepared);
    KvMemSafeClear(pad, sizeof pad);
    if (rc != KV_OK) {
        KvHmacRelease(ctx);
        return rc;
    }
    *out = ctx;
    return KV_OK;
}

uint32_t KvHmacUpdate(BlkHmacCtxTag* ctx, const void* data, int32_t length) {
    if (ctx == nullptr || data == nullptr || length < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvHashUpdate(ctx->inner, data, static_cast<uint32_t>(length));
}

uint32_t KvHmacFinal(BlkHmacCtxTag* ctx, uint8_t* output, uint32_t* length) {
    if (ctx == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Both early returns come before either hash is finished, so a size query or a short buffer
    // leaves the context as it was and the call can be repeated.
    const uint32_t size = DigestSize(ctx->inner);
    if (output == nullptr) {
        *length = size;
        return KV_OK;
    }
    if (*length < size) {
        *length = size;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    uint8_t inner[KV_HASH_MAX_DIGEST];
    uint8_t mac[KV_HASH_MAX_DIGEST];
    uint32_t rc = KvHashFinal(ctx->inner, inner);
    if (rc == KV_OK) {
        // HMAC is H(outer pad || H(inner pad || message)); the outer hash already holds its pad,
        // so only the inner digest is added.
        rc = KvHashUpdate(ctx->outer, inner, size);
    }
    if (rc == KV_OK) {
        rc = KvHashFinal(ctx->outer, mac);
    }
    if (rc == KV_OK) {
        rc = KvGetReturnData(mac, size, output, length);
    }
    KvMemSafeClear(inner, sizeof inner);
    KvMemSafeClear(mac, sizeof mac);
    return rc;
}

uint32_t KvHmacOperation(BlkHmacCtxTag* ctx, const void* data, int32_t length, uint8_t* output,
                         uint32_t* outputLength) {
    // A size query must not feed the data, or the later call with a real buffer would hash the
    // message twice.
    if (output != nullptr) {
        uint32_t rc = KvHmacUpdate(ctx, data, length);
        if (rc != KV_OK) {
            return rc;
        }
    }
    return KvHmacFinal(ctx, output, outputLength);
}

uint32_t KvHmacRelease(BlkHmacCtxTag* ctx) {
    if (ctx != nullptr) {
        if (ctx->inner != nullptr) {
            KvHashRelease(ctx->inner);
        }
        if (ctx->outer != nullptr) {
            KvHashRelease(ctx->outer);
        }
        std::free(ctx);
    }
    return KV_OK;
}

// The pads' chaining values; the largest is the SHA-3 sponge's state.
struct BlkHmacPadsTag {
    BlkHmacCtxTag* hmac;  // its contexts run each message from the chaining values below
    // Bytes each chaining value stands for. The final length field must count the pad: under
    // SHA-256 a 3-byte message ends as 64 + 3 = 67 bytes, or 536 bits, in the inner hash.
    uint32_t block;
    uint8_t inner[KV_SHA3_STATE];
    uint8_t outer[KV_SHA3_STATE];
};

uint32_t KvHmacPadsRelease(BlkHmacPadsTag* pads) {
    if (pads != nullptr) {
        KvHmacRelease(pads->hmac);
        // The saved chaining values are enough to compute MACs without the key, so they are wiped
        // before the memory goes back.
        KvMemSafeClear(pads, sizeof *pads);
        std::free(pads);
    }
    return KV_OK;
}

uint32_t KvHmacPadsInit(KvHashAlgId id, const uint8_t* key, int32_t keyLength,
                        BlkHmacPadsTag** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t state = 0;
    uint32_t rc = KvHashGetParam(id, nullptr, &state, nullptr);
    // A caller value can be 716 bytes long and would run past the 200-byte arrays of the record.
    if (rc == KV_OK && state > KV_SHA3_STATE) {
        rc = KV_ERR_INVALID_PARAM;
    }
    if (rc != KV_OK) {
        return rc;
    }
    auto* pads = static_cast<BlkHmacPadsTag*>(std::calloc(1, sizeof(BlkHmacPadsTag)));
    if (pads == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    rc = KvHmacInit(id, nullptr, key, keyLength, &pads->hmac);
    if (rc == KV_OK) {
        rc = KvHashGetInfo(pads->hmac->inner, &pads->block, nullptr, nullptr);
    }
    if (rc == KV_OK) {
        rc = KvHashGetMidValue(pads->hmac->inner, pads->inner, nullptr);
    }
    if (rc == KV_OK) {
        rc = KvHashGetMidValue(pads->hmac->outer, pads->outer, nullptr);
    }
    if (rc != KV_OK) {
        KvHmacPadsRelease(pads);
        return rc;
    }
    *out = pads;
    return KV_OK;
}

uint32_t KvHmacPadsMac(BlkHmacPadsTag* pads, const void* data, int32_t length, uint8_t* output,
                       uint32_t* outputLength) {
    if (pads == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Loading both values replaces whatever the last call left behind, so the record serves
    // message after message, also following a size query or a short buffer.
    uint32_t rc = KvHashSetMidValue(pads->hmac->inner, pads->inner, pads->block);
    if (rc == KV_OK) {
        rc = KvHashSetMidValue(pads->hmac->outer, pads->outer, pads->block);
    }
    return rc == KV_OK ? KvHmacOperation(pads->hmac, data, length, output, outputLength) : rc;
}

uint32_t KvHmac(int32_t id, const uint8_t* key, int32_t keyLength, const void* data,
                int32_t dataLength, uint8_t* output, uint32_t* length) {
    // This comes before the size query, so a caller who only asks for the size must still pass
    // data with a positive length. The MAC of an empty message has to go through a context.
    if (dataLength <= 0 || data == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t digest = 0;
    uint32_t rc = KvHashGetParam(static_cast<KvHashAlgId>(id), nullptr, nullptr, &digest);
    if (rc != KV_OK) {
        return rc;
    }
    if (output == nullptr) {
        *length = digest;
        return KV_OK;
    }
    if (*length < digest) {
        *length = digest;
        return KV_ERR_INVALID_PARAM;
    }
    BlkHmacCtxTag* ctx = nullptr;
    rc = KvHmacInit(static_cast<KvHashAlgId>(id), nullptr, key, keyLength, &ctx);
    if (rc == KV_OK) {
        rc = KvHmacOperation(ctx, data, dataLength, output, length);
    }
    KvHmacRelease(ctx);
    return rc;
}

// No key is involved: the parts are hashed as one stream, so "ab" with "c" and "a" with "bc" both
// give the digest of "abc". A part of length 0 is skipped and its pointer is not used.
uint32_t Hmac2Msg(KvHashAlgId id, const void* first, int32_t firstLength, const void* second,
                  int32_t secondLength, uint8_t* output) {
    if (firstLength < 0 || secondLength < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkHashCtxTag* ctx = nullptr;
    uint32_t rc = KvHashInit(&ctx, nullptr, id);
    if (rc == KV_OK && firstLength != 0) {
        rc = KvHashUpdate(ctx, first, static_cast<uint32_t>(firstLength));
    }
    if (rc == KV_OK && secondLength != 0) {
        rc = KvHashUpdate(ctx, second, static_cast<uint32_t>(secondLength));
    }
    if (rc == KV_OK) {
        rc = KvHashFinal(ctx, output);
    }
    if (ctx != nullptr) {
        KvHashRelease(ctx);
    }
    return rc;
}
