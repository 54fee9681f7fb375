/*
 * Hashes data behind one interface, with the algorithm picked at run time by its id. A constant
 * table gives an id its sizes, DigestInfo prefix and core functions, and a context holds a pointer
 * to its table row beside a union with room for whichever core state that row uses. Data goes from
 * KvHashInit through KvHashUpdate to KvHashFinal, and KvHashRelease wipes and frees the context;
 * KvHashData runs the same steps on a stack state. The chaining value can also be exported or
 * loaded midway, and one id has no core and only carries bytes given by the caller.
 */
#include "crypto/hash/KvHash.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "crypto/hash/KvHashCore.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"

namespace {

// Only the member that belongs to the context's algorithm is meaningful, so code must know the
// algorithm before it reads one. The caller member is the store for KV_HASH_CALLER_VALUE: a length
// and that many bytes.
union HashState {
    BlkMd5CtxTag md5;
    MpkSha1 sha1;
    MpkSha256 sha256;
    MpkSha512 sha512;
    BlkSm3CtxTag sm3;
    BlkRipemd160CtxTag ripemd;
    BlkSha3CtxTag sha3;
    struct {
        uint32_t length;
        uint8_t value[KV_HASH_CALLER_VALUE_MAX];
    } caller;
};

// One algorithm: its sizes, DigestInfo prefix and core. Ids without a core (MD5+SHA-1, the
// caller value) have null functions.
struct HashDesc {
    KvHashAlgId id;
    uint32_t block;
    // Size in bytes of the chaining value that getIv writes and setIv reads. It differs from
    // stateBytes below, which is the size of the core's whole context in memory.
    uint32_t state;
    uint32_t digest;
    const uint8_t* prefix;
    uint32_t prefixLen;
    // A row sets all five functions or none, so a check of one of them is enough before using the
    // others.
    void (*init)(HashState*);
    void (*update)(HashState*, const uint8_t*, uint32_t);
    void (*final)(HashState*, uint8_t*);
    void (*getIv)(HashState*, uint8_t*, uint64_t*);
    void (*setIv)(HashState*, const uint8_t*, uint64_t);
    // The bytes of the state the core works on; the whole state where none does.
    uint32_t stateBytes = sizeof(HashState);
};

// Adapts a core's functions, which take their own context type, to the shared state.
template <typename Ctx, Ctx HashState::*Member>
struct Core {
    // The core function is a template argument, so each use yields a plain function with the
    // signature HashDesc expects, and the union member is chosen at compile time.
    template <void (*F)(Ctx*)>
    static void Init(HashState* s) {
        F(&(s->*Member));
    }
    template <void (*F)(Ctx*, const void*, uint64_t)>
    static void Update(HashState* s, const uint8_t* d, uint32_t n) {
        F(&(s->*Member), d, n);
    }
    template <void (*F)(Ctx*, uint8_t*)>
    static void Final(HashState* s, uint8_t* out) {
        F(&(s->*Member), out);
    }
    template <void (*F)(Ctx*, uint8_t*, uint64_t*)>
    static void GetIv(HashState* s, uint8_t* v, uint64_t* n) {
        F(&(s->*Member), v, n);
    }
    template <void (*F)(Ctx*, const uint8_t*, uint64_t)>
    static void SetIv(HashState* s, const uint8_t* v, uint64_t n) {
        F(&(s->*Member), v, n);
    }
};

using Md5 = Core<BlkMd5CtxTag, &HashState::md5>;
using Sha1 = Core<MpkSha1, &HashState::sha1>;
using Sha256 = Core<MpkSha256, &HashState::sha256>;
using Sha512 = Core<MpkSha512, &HashState::sha512>;
using Sm3 = Core<BlkSm3CtxTag, &HashState::sm3>;
using Sha3 = Core<BlkSha3CtxTag, &HashState::sha3>;

void RipemdUpdate(HashState* s, const uint8_t* d, uint32_t n) {
    ripemd160_Update(&s->ripemd, d, n);
}

// This core reports its count through a 32-bit pointer, which does not fit Core::GetIv, so the
// count passes through a local and is widened.
void RipemdGetIv(HashState* s, uint8_t* v, uint64_t* n) {
    uint32_t count = 0;
    ripemd160_GetIv(&s->ripemd, v, &count);
    *n = count;
}

template <uint8_t Keccak, int32_t Digest>
void Sha3Init(HashState* s) {
    mrSha3_Init(&s->sha3, Keccak, Digest);
}

constexpr uint8_t kPrefixMd5[] = {0x30, 0x20, 0x30, 0x0c, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                  0x86, 0xf7, 0x0d, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr uint8_t kPrefixSha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                   0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
constexpr uint8_t kPrefixSm3[] = {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C,
                                  0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};

// SEQUENCE { SEQUENCE { OID 2.16.840.1.101.3.4.2.arc, NULL }, OCTET STRING header }.
struct NistPrefix {
    uint8_t bytes[19];
    // The outer length is the digest plus 17: 2 for the inner SEQUENCE header, 13 for its contents
    // and 2 for the OCTET STRING header. For a 32-byte digest that is 49 (0x31). The largest, 64 +
    // 17 = 81, is below 128, so one length byte is enough. The prefix ends with the digest length,
    // so the digest itself can follow directly.
    constexpr NistPrefix(uint8_t arc, uint8_t digest)
        : bytes{0x30,  static_cast<uint8_t>(digest + 17),
                0x30,  0x0d,
                0x06,  0x09,
                0x60,  0x86,
                0x48,  0x01,
                0x65,  0x03,
                0x04,  0x02,
                arc,   0x05,
                0x00,  0x04,
                digest} {}
};
constexpr NistPrefix kPrefixSha256(0x01, 32), kPrefixSha384(0x02, 48), kPrefixSha512(0x03, 64),
    kPrefixSha3_224(0x07, 28), kPrefixSha3_256(0x08, 32), kPrefixSha3_384(0x09, 48),
    kPrefixSha3_512(0x0a, 64);

// The block size is the sponge rate, 200 bytes of state less twice the digest: 200 - 56 = 144 for
// a 28-byte digest, 200 - 128 = 72 for a 64-byte one. The values must stay in the field order of
// HashDesc.
#define SHA3_ROW(id, keccak, digest, prefix, prefixLen)                                       \
    {                                                                                         \
        id, 200 - 2 * (digest), KV_SHA3_STATE, digest, prefix, prefixLen,                     \
            Sha3Init<keccak, digest>, Sha3::Update<mrSha3_Update>, Sha3::Final<mrSha3_Final>, \
            Sha3::GetIv<mrSha3_GetIv>, Sha3::SetIv<mrSha3_SetIv>, sizeof(BlkSha3CtxTag)       \
    }

// The last value of a row must be the size of the union member its functions work on, because
// KvHashRelease wipes just that much. SHA-384 has the SHA-512 chain size as its state, since its
// chaining value is not cut down to the digest length. A row with a null prefix makes KvHashGetOid
// return 0.
const HashDesc kHashes[] = {
    {KV_HASH_MD5, 64, 16, KV_MD5_DIGEST, kPrefixMd5, sizeof kPrefixMd5, Md5::Init<mrMd5_Init>,
     Md5::Update<mrMd5_Update>, Md5::Final<mrMd5_Final>, Md5::GetIv<mrMd5_GetIv>,
     Md5::SetIv<mrMd5_SetIv>, sizeof(BlkMd5CtxTag)},
    {KV_HASH_SHA1, 64, 20, KV_SHA1_DIGEST, kPrefixSha1, sizeof kPrefixSha1, Sha1::Init<mrSha_Init>,
     Sha1::Update<mrSha_Update>, Sha1::Final<mrSha_Final>, Sha1::GetIv<mrSha_GetIv>,
     Sha1::SetIv<mrSha_SetIv>, sizeof(MpkSha1)},
    {KV_HASH_SHA256, 64, 32, KV_SHA256_DIGEST, kPrefixSha256.bytes, 19, Sha256::Init<mrSha256_Init>,
     Sha256::Update<mrSha256_Update>, Sha256::Final<mrSha256_Final>, Sha256::GetIv<mrSha256_GetIv>,
     Sha256::SetIv<mrSha256_SetIv>, sizeof(MpkSha256)},
    {KV_HASH_SHA384, 128, KV_SHA512_CHAIN, KV_SHA384_DIGEST, kPrefixSha384.bytes, 19,
     Sha512::Init<mrSha384_Init>, Sha512::Update<mrSha384_Update>, Sha512::Final<mrSha384_Final>,
     Sha512::GetIv<mrSha384_GetIv>, Sha512::SetIv<mrSha384_SetIv>, sizeof(MpkSha512)},
    {KV_HASH_SHA512, 128, KV_SHA512_CHAIN, KV_SHA512_DIGEST, kPrefixSha512.bytes, 19,
     Sha512::Init<mrSha512_Init>, Sha512::Update<mrSha512_Update>, Sha512::Final<mrSha512_Final>,
     Sha512::GetIv<mrSha512_GetIv>, Sha512::SetIv<mrSha512_SetIv>, sizeof(MpkSha512)},
    {KV_HASH_SM3, 64, 32, KV_SM3_DIGEST, kPrefixSm3, sizeof kPrefixSm3, Sm3::Init<mrSm3_Init>,
     Sm3::Update<mrSm3_Update>, Sm3::Final<mrSm3_Final>, Sm3::GetIv<mrSm3_GetIv>,
     Sm3::SetIv<mrSm3_SetIv>, sizeof(BlkSm3CtxTag)},
    {KV_HASH_MD5_SHA1, 64, 36, 36, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {KV_HASH_RIPEMD160, 64, 20, KV_RIPEMD160_DIGEST, nullptr, 0,
     [](HashState* s) { ripemd160_Init(&s->ripemd); }, RipemdUpdate,
     [](HashState* s, uint8_t* out) { ripemd160_Final(&s->ripemd, out); }, RipemdGetIv,
     [](HashState* s, const uint8_t* v, uint64_t n) { ripemd160_SetIv(&s->ripemd, v, n); },
     sizeof(BlkRipemd160CtxTag)},
    SHA3_ROW(KV_HASH_SHA3_224, 0, 28, kPrefixSha3_224.bytes, 19),
    SHA3_ROW(KV_HASH_SHA3_256, 0, 32, kPrefixSha3_256.bytes, 19),
    SHA3_ROW(KV_HASH_SHA3_384, 0, 48, kPrefixSha3_384.bytes, 19),
    SHA3_ROW(KV_HASH_SHA3_512, 0, 64, kPrefixSha3_512.bytes, 19),
    SHA3_ROW(KV_HASH_KECCAK_224, 1, 28, nullptr, 0),
    SHA3_ROW(KV_HASH_KECCAK_256, 1, 32, nullptr, 0),
    SHA3_ROW(KV_HASH_KECCAK_384, 1, 48, nullptr, 0),
    SHA3_ROW(KV_HASH_KECCAK_512, 1, 64, nullptr, 0),
    {KV_HASH_CALLER_VALUE, 64, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef SHA3_ROW

// Rows have static storage, so a context may keep the returned pointer for its whole life. An
// unknown id gives null, which callers must check.
const HashDesc* Find(KvHashAlgId id) {
    for (const HashDesc& d : kHashes) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

}  // namespace

// The state must stay the last field: KvHashRelease wipes from the start of the context to the end
// of the part of the state in use.
struct BlkHashCtxTag {
    KvHashAlgId alg;
    const HashDesc* desc;
    HashState state;
};

// Creates a context that the caller must give back to KvHashRelease. On failure *out is left
// untouched. A chaining value, if given, replaces the standard starting value with a count of 0;
// for KV_HASH_CALLER_VALUE it is not read, and the value is loaded through KvHashSetMidValue.
uint32_t KvHashInit(BlkHashCtxTag** out, const uint8_t* chainingValue, KvHashAlgId id) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const HashDesc* desc = Find(id);
    if (desc == nullptr || (id == KV_HASH_MD5_SHA1 && chainingValue != nullptr)) {
        return KV_ERR_INVALID_PARAM;
    }
    // Only the algorithm's own state is ever set or read, and wiped at the release: a short
    // digest pays for neither clearing nor wiping the room the largest state needs.
    auto* ctx = static_cast<BlkHashCtxTag*>(std::malloc(sizeof(BlkHashCtxTag)));
    if (ctx == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    ctx->alg = id;
    ctx->desc = desc;
    if (desc->init != nullptr) {
        desc->init(&ctx->state);
        if (chainingValue != nullptr) {
            desc->setIv(&ctx->state, chainingValue, 0);
        }
    } else {
        // Without a core, stateBytes is the whole union, so this also sets the caller value's
        // length to 0, which KvHashGetInfo reports until a value is loaded.
        KvMemSet(&ctx->state, 0, desc->stateBytes);
    }
    *out = ctx;
    return KV_OK;
}

uint32_t KvHashUpdate(BlkHashCtxTag* ctx, const void* data, uint32_t length) {
    if (ctx == nullptr || data == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // An empty update succeeds even for an id without a core, but null data is refused before this
    // point whatever the length.
    if (length == 0) {
        return KV_OK;
    }
    if (ctx->desc->update == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    ctx->desc->update(&ctx->state, static_cast<const uint8_t*>(data), length);
    return KV_OK;
}

uint32_t KvHashFinal(BlkHashCtxTag* ctx, uint8_t* output) {
    if (ctx == nullptr || output == nullptr || ctx->desc->final == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    ctx->desc->final(&ctx->state, output);
    // Makes the context ready for another message. It starts from the algorithm's standard value,
    // so a chaining value loaded earlier must be loaded again.
    ctx->desc->init(&ctx->state);
    return KV_OK;
}

uint32_t KvHashRelease(BlkHashCtxTag* ctx) {
    if (ctx == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The wipe also covers the desc pointer, so the size has to be worked out from it first, as
    // happens here while the arguments are evaluated.
    KvMemSafeClear(ctx,
                   static_cast<uint32_t>(offsetof(BlkHashCtxTag, state) + ctx->desc->stateBytes));
    std::free(ctx);
    return KV_OK;
}

// Returns the digest length, not a KV_ status: 32 for SHA-256, and 0 for any refused input,
// including an empty message. Output must have room for the full digest.
uint32_t KvHashData(KvHashAlgId id, const void* data, uint32_t length, uint8_t* output) {
    const HashDesc* desc = Find(id);
    if (desc == nullptr || desc->init == nullptr || data == nullptr || length == 0 ||
        output == nullptr) {
        return 0;
    }
    HashState state;
    desc->init(&state);
    desc->update(&state, static_cast<const uint8_t*>(data), length);
    desc->final(&state, output);
    KvMemSafeClear(&state, sizeof state);
    return desc->digest;
}

namespace {

// The sizes of an algorithm; a caller's value has the length it was given (0 before).
uint32_t PutSizes(const HashDesc& desc, uint32_t callerLength, uint32_t* block, uint32_t* state,
                  uint32_t* digest) {
    const bool caller = desc.id == KV_HASH_CALLER_VALUE;
    if (block != nullptr) {
        *block = desc.block;
    }
    if (state != nullptr) {
        *state = caller ? callerLength : desc.state;
    }
    if (digest != nullptr) {
        *digest = caller ? callerLength : desc.digest;
    }
    return KV_OK;
}

}  // namespace

uint32_t KvHashGetInfo(const BlkHashCtxTag* ctx, uint32_t* block, uint32_t* state,
                       uint32_t* digest) {
    if (ctx == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The length is read only for the caller value; under any other id those bytes belong to a
    // core's context.
    const uint32_t callerLength = ctx->alg == KV_HASH_CALLER_VALUE ? ctx->state.caller.length : 0;
    return PutSizes(*ctx->desc, callerLength, block, state, digest);
}

uint32_t KvHashGetAlgId(const BlkHashCtxTag* ctx, uint32_t* id) {
    if (ctx == nullptr || id == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *id = ctx->alg;
    return KV_OK;
}

// With no context to ask, the caller value reports a state and digest size of 0 here.
uint32_t KvHashGetParam(KvHashAlgId id, uint32_t* block, uint32_t* state, uint32_t* digest) {
    const HashDesc* desc = Find(id);
    return desc != nullptr ? PutSizes(*desc, 0, block, state, digest) : KV_ERR_INVALID_PARAM;
}

// Copies the whole DigestInfo prefix, not just the OID, and returns its length. A null output asks
// for the length alone, so a caller can size its buffer first.
uint32_t KvHashGetOid(KvHashAlgId id, uint8_t* output) {
    const HashDesc* desc = Find(id);
    if (desc == nullptr || desc->prefix == nullptr) {
        return 0;
    }
    if (output != nullptr) {
        std::memcpy(output, desc->prefix, desc->prefixLen);
    }
    return desc->prefixLen;
}

// For the caller value, count is the buffer's capacity on entry and the stored length on return.
// For a core it is written only, and output must hold the algorithm's full state size.
uint32_t KvHashGetMidValue(BlkHashCtxTag* ctx, uint8_t* output, uint32_t* count) {
    if (ctx == nullptr || output == nullptr || ctx->alg == KV_HASH_MD5_SHA1) {
        return KV_ERR_INVALID_PARAM;
    }
    if (ctx->alg == KV_HASH_CALLER_VALUE) {
        const uint32_t stored = ctx->state.caller.length;
        if (count == nullptr) {
            std::memcpy(output, ctx->state.caller.value, stored);
            return KV_OK;
        }
        // With 32 bytes stored and *count at 20, output gets 20 zero bytes, *count becomes 32 and
        // the result is still KV_OK, so the caller must compare the count to notice a short
        // buffer.
        if (*count < stored) {
            KvMemSet(output, 0, *count);
        } else {
            std::memcpy(output, ctx->state.caller.value, stored);
        }
        *count = stored;
        return KV_OK;
    }
    // The cores' export leaves their context cleared or re-initialised; loading the value
    // back at once keeps the hash going.
    uint64_t bytes = 0;
    ctx->desc->getIv(&ctx->state, output, &bytes);
    ctx->desc->setIv(&ctx->state, output, bytes);
    if (count != nullptr) {
        *count = static_cast<uint32_t>(bytes);
    }
    return KV_OK;
}

// The meaning of count depends on the id. For the caller value it is the length of value; for a
// core it is the byte count that goes with the chaining value, as KvHashGetMidValue reports it,
// and value must hold the algorithm's full state size.
uint32_t KvHashSetMidValue(BlkHashCtxTag* ctx, const uint8_t* value, uint32_t count) {
    if (ctx == nullptr || value == nullptr || ctx->alg == KV_HASH_MD5_SHA1) {
        return KV_ERR_INVALID_PARAM;
    }
    if (ctx->alg == KV_HASH_CALLER_VALUE) {
        // Checked before the copy, so a value that is too long leaves the stored one unchanged.
        if (count > KV_HASH_CALLER_VALUE_MAX) {
            return KV_ERR_INVALID_LENGTH;
        }
        std::memcpy(ctx->state.caller.value, value, count);
        ctx->state.caller.length = count;
        return KV_OK;
    }
    ctx->desc->setIv(&ctx->state, value, count);
    return KV_OK;
}
