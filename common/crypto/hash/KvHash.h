#pragma once
// Hash and HMAC front end: every hash of the library selected by its KvHashAlgId, with
// incremental contexts, one-shot digests, sizes, DigestInfo prefixes, export and import of a
// running hash's chaining value (so that a token can finish a hash the host began), a
// pseudo-algorithm whose "digest" is a value the caller sets, and HMAC over every hash.

#include <cstdint>

using KvHashAlgId = uint32_t;

constexpr KvHashAlgId KV_HASH_MD5 = 0x80000001;
constexpr KvHashAlgId KV_HASH_SHA1 = 0x80000002;
constexpr KvHashAlgId KV_HASH_SHA256 = 0x80000003;
constexpr KvHashAlgId KV_HASH_SHA384 = 0x80000004;
constexpr KvHashAlgId KV_HASH_SHA512 = 0x80000005;
constexpr KvHashAlgId KV_HASH_SM3 = 0x80000006;
constexpr KvHashAlgId KV_HASH_MD5_SHA1 = 0x80000007;  // signatures only: nothing hashes with it
constexpr KvHashAlgId KV_HASH_RIPEMD160 = 0x80000008;
constexpr KvHashAlgId KV_HASH_SHA3_224 = 0x80000009;
constexpr KvHashAlgId KV_HASH_SHA3_256 = 0x8000000A;
constexpr KvHashAlgId KV_HASH_SHA3_384 = 0x8000000B;
constexpr KvHashAlgId KV_HASH_SHA3_512 = 0x8000000C;
constexpr KvHashAlgId KV_HASH_KECCAK_224 = 0x8000000D;
constexpr KvHashAlgId KV_HASH_KECCAK_256 = 0x8000000E;
constexpr KvHashAlgId KV_HASH_KECCAK_384 = 0x8000000F;
constexpr KvHashAlgId KV_HASH_KECCAK_512 = 0x80000010;
constexpr KvHashAlgId KV_HASH_CALLER_VALUE = 0x800000FF;  // the "digest" is set by the caller

constexpr uint32_t KV_HASH_CALLER_VALUE_MAX = 716;
constexpr uint32_t KV_HASH_MAX_DIGEST = 64;
constexpr uint32_t KV_HASH_MAX_STATE = 716;  // largest chaining value: a caller value
constexpr uint32_t KV_HMAC_KEY_BUFFER = 256;

struct BlkHashCtxTag;
struct BlkHmacCtxTag;

// ---- hash contexts ----
// Creates a context; with a chaining value it is loaded as by KvHashSetMidValue with a byte
// count of 0 (a caller value context ignores it; MD5+SHA-1 refuses it).
uint32_t KvHashInit(BlkHashCtxTag** out, const uint8_t* chainingValue, KvHashAlgId id);
uint32_t KvHashUpdate(BlkHashCtxTag* ctx, const void* data, uint32_t length);
// Writes the digest and starts the context over for a new message of the same algorithm.
uint32_t KvHashFinal(BlkHashCtxTag* ctx, uint8_t* output);
uint32_t KvHashRelease(BlkHashCtxTag* ctx);
// One-shot digest: the digest length, or 0 for a zero length, a null pointer or an id that
// does not hash.
uint32_t KvHashData(KvHashAlgId id, const void* data, uint32_t length, uint8_t* output);
uint32_t KvHashGetInfo(const BlkHashCtxTag* ctx, uint32_t* block, uint32_t* state,
                       uint32_t* digest);
uint32_t KvHashGetAlgId(const BlkHashCtxTag* ctx, uint32_t* id);
uint32_t KvHashGetParam(KvHashAlgId id, uint32_t* block, uint32_t* state, uint32_t* digest);
// The DigestInfo prefix length (0 when the id has none), copied when output is given.
uint32_t KvHashGetOid(KvHashAlgId id, uint8_t* output);
// Exports the chaining value and the number of bytes it stands for; the context goes on
// unchanged. For a caller value, *count is the output capacity on input.
uint32_t KvHashGetMidValue(BlkHashCtxTag* ctx, uint8_t* output, uint32_t* count);
// Loads a chaining value standing for count bytes, or stores a caller value of count bytes.
uint32_t KvHashSetMidValue(BlkHashCtxTag* ctx, const uint8_t* value, uint32_t count);

// ---- HMAC (RFC 2104; for SHA-3 and Keccak the block is the rate) ----
uint32_t KvHmacInit(KvHashAlgId id, const uint8_t* chainingValue, const uint8_t* key,
                    int32_t keyLength, BlkHmacCtxTag** out);
uint32_t KvHmacUpdate(BlkHmacCtxTag* ctx, const void* data, int32_t length);
// Output-buffer convention with the digest size (KV_ERR_BUFFER_TOO_SMALL when short).
uint32_t KvHmacFinal(BlkHmacCtxTag* ctx, uint8_t* output, uint32_t* length);
// With an output: update and final; without: a size query only (the data is not fed).
uint32_t KvHmacOperation(BlkHmacCtxTag* ctx, const void* data, int32_t length, uint8_t* output,
                         uint32_t* outputLength);
uint32_t KvHmacRelease(BlkHmacCtxTag* ctx);
// Keyed pads: one key's inner and outer pad blocks hashed once, so that each message under
// that key starts past them (half the compressions of a fresh HMAC for short messages). The
// record holds key material and is wiped when released; one thread uses it at a time.
struct BlkHmacPadsTag;
uint32_t KvHmacPadsInit(KvHashAlgId id, const uint8_t* key, int32_t keyLength,
                        BlkHmacPadsTag** out);
// The MAC of one whole message, by the output-buffer convention as KvHmacOperation.
uint32_t KvHmacPadsMac(BlkHmacPadsTag* pads, const void* data, int32_t length, uint8_t* output,
                       uint32_t* outputLength);
uint32_t KvHmacPadsRelease(BlkHmacPadsTag* pads);
// One-shot HMAC; a short output gives the digest size and KV_ERR_INVALID_PARAM.
uint32_t KvHmac(int32_t id, const uint8_t* key, int32_t keyLength, const void* data,
                int32_t dataLength, uint8_t* output, uint32_t* length);
// The key as HMAC uses it: unchanged up to the block size, else its digest; empty for an
// empty key. Delivered by the output-buffer convention.
uint32_t HmacKeyConvert(const uint8_t* key, uint32_t keyLength, int32_t id, uint32_t blockSize,
                        uint8_t* output, uint32_t* length);
// The digest of two parts one after the other.
uint32_t Hmac2Msg(KvHashAlgId id, const void* first, int32_t firstLength, const void* second,
                  int32_t secondLength, uint8_t* output);
