#include "platform/channel/KvSafeCommunication.h"

#include <climits>
#include <cstring>
#include <ctime>

#include "platform/base/KvByteOrder.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvMem.h"
#include "crypto/rand/KvRandPool.h"
#include "platform/channel/KvSafeCommSettings.h"
#include "crypto/symm/KvSymm.h"

namespace {

constexpr uint32_t kSha1Size = 20;
constexpr uint32_t kDataTag = 17;
constexpr uint32_t kBlockTag = 34;
constexpr uint32_t kBlockSize = 48;
constexpr uint32_t kFrameSize = 16;  // the four u32 words around data and block
constexpr char kBlockEnd[] = "End";

// The block before encryption.
struct AuthBlock {
    char marker[sizeof KV_SAFE_COMM_MARKER];  // reversed, then NUL
    int32_t
        time[9];  // seconds, minutes, hours, day, month 0-11, year - 1900, weekday, yearday, DST
    char end[sizeof kBlockEnd];
};
static_assert(sizeof(AuthBlock) == kBlockSize, "block layout");

void ReversedMarker(char* out) {
    constexpr uint32_t letters = sizeof KV_SAFE_COMM_MARKER - 1;
    for (uint32_t i = 0; i < letters; ++i) {
        out[i] = KV_SAFE_COMM_MARKER[letters - 1 - i];
    }
    out[letters] = '\0';
}

// The parameter's 3DES key: 12 bytes of SHA-1 of the marker word, 12 of SHA-1 of the data.
bool AuthKey(const uint8_t* data, uint32_t length, uint8_t* key) {
    uint8_t digest[kSha1Size];
    bool ok = KvHashData(KV_HASH_SHA1, KV_SAFE_COMM_MARKER, sizeof KV_SAFE_COMM_MARKER, digest) ==
              kSha1Size;
    std::memcpy(key, digest, 12);
    ok = ok && KvHashData(KV_HASH_SHA1, data, length, digest) == kSha1Size;
    std::memcpy(key + 12, digest, 12);
    KvMemSafeClear(digest, sizeof digest);
    return ok;
}

bool Block3Des(bool encrypt, const uint8_t* key, const uint8_t* in, uint32_t length, uint8_t* out) {
    uint32_t outLength = length;
    const uint32_t rc = encrypt ? KvSymmEncEcb(KV_SYMM_3DES_3KEY, key, in, length, out, &outLength)
                                : KvSymmDecEcb(KV_SYMM_3DES_3KEY, key, in, length, out, &outLength);
    return rc == KV_OK && outLength == length;
}

void ToBlockTime(const tm& t, int32_t* out) {
    const int fields[9] = {t.tm_sec,  t.tm_min,  t.tm_hour, t.tm_mday, t.tm_mon,
                           t.tm_year, t.tm_wday, t.tm_yday, t.tm_isdst};
    for (int i = 0; i < 9; ++i) {
        out[i] = fields[i];
    }
}

// Whether the stamp is a UTC time, exactly as the system breaks it down, of the last 120
// seconds. UTC, because the two programs may run in different time zones. Every field must
// agree, so that no byte of the block can change unnoticed.
bool StampIsFresh(const int32_t* stamp) {
    tm t{};
    t.tm_sec = stamp[0];
    t.tm_min = stamp[1];
    t.tm_hour = stamp[2];
    t.tm_mday = stamp[3];
    t.tm_mon = stamp[4];
    t.tm_year = stamp[5];
    const time_t then = timegm(&t);
    tm canonical{};
    int32_t fields[9];
    if (then == static_cast<time_t>(-1) || gmtime_r(&then, &canonical) == nullptr) {
        return false;
    }
    ToBlockTime(canonical, fields);
    const time_t now = time(nullptr);
    return KvMemEqualConst(fields, stamp, sizeof fields) && now >= then &&
           now - then <= static_cast<time_t>(KV_SAFE_MAX_AGE_SECONDS);
}

// The 16 data bytes that bind a protected payload: SHA-1 of the seed and the ciphertext.
bool PayloadBinding(const uint8_t* seed, const uint8_t* payload, uint32_t length, uint8_t* out) {
    BlkHashCtxTag* ctx = nullptr;
    if (KvHashInit(&ctx, nullptr, KV_HASH_SHA1) != KV_OK) {
        return false;
    }
    uint8_t digest[kSha1Size];
    const bool ok = KvHashUpdate(ctx, seed, KV_SAFE_SEED_SIZE) == KV_OK &&
                    KvHashUpdate(ctx, payload, length) == KV_OK &&
                    KvHashFinal(ctx, digest) == KV_OK;
    KvHashRelease(ctx);
    std::memcpy(out, digest, KV_SAFE_SEED_SIZE);
    return ok;
}

bool PayloadArgsOk(const uint8_t* seed, const uint8_t* payload, uint32_t length, const void* auth) {
    return seed != nullptr && payload != nullptr && auth != nullptr && length > 0 &&
           length % 8 == 0;
}

// The payload key of a seed, or false.
bool PayloadKey(const uint8_t* seed, uint8_t* key) {
    int32_t keyLength = KV_SAFE_KEY_SIZE;
    return SafeCommunication::TripleDes168GenKey(seed, KV_SAFE_SEED_SIZE, key, &keyLength) == 1;
}

}  // namespace

int SafeCommunication::TripleDes168GenKey(const uint8_t* seed, int32_t seedLength, uint8_t* key,
                                          int32_t* keyLength) {
    if (seed == nullptr || key == nullptr || keyLength == nullptr ||
        seedLength < static_cast<int32_t>(KV_SAFE_SEED_SIZE) ||
        *keyLength < static_cast<int32_t>(KV_SAFE_KEY_SIZE)) {
        return 0;
    }
    // M = A || B || A || B with A from the seed (16 bytes) and B from the label (14 bytes).
    uint8_t seedDigest[kSha1Size];
    uint8_t labelDigest[kSha1Size];
    uint8_t mix[60];
    bool ok = KvHashData(KV_HASH_SHA1, seed, KV_SAFE_SEED_SIZE, seedDigest) == kSha1Size &&
              KvHashData(KV_HASH_SHA1, KV_SAFE_COMM_LABEL, sizeof KV_SAFE_COMM_LABEL - 1,
                         labelDigest) == kSha1Size;
    for (uint32_t half = 0; half < 2; ++half) {
        std::memcpy(mix + half * 30, seedDigest, 16);
        std::memcpy(mix + half * 30 + 16, labelDigest + 6, 14);
    }
    ok = ok && KvHashData(KV_HASH_SHA1, mix, sizeof mix, key) == kSha1Size;
    std::memcpy(key + kSha1Size, seedDigest + 12, 4);
    KvMemSafeClear(seedDigest, sizeof seedDigest);
    KvMemSafeClear(labelDigest, sizeof labelDigest);
    KvMemSafeClear(mix, sizeof mix);
    if (!ok) {
        KvMemSafeClear(key, KV_SAFE_KEY_SIZE);
        return 0;
    }
    *keyLength = KV_SAFE_KEY_SIZE;
    return 1;
}

int SafeCommunication::SetAuthenticationParam(const uint8_t* data, int32_t length, uint8_t* output,
                                              int32_t* outputLength) {
    if (data == nullptr || outputLength == nullptr ||
        length < static_cast<int32_t>(KV_SAFE_SEED_SIZE) ||
        length > INT32_MAX - static_cast<int32_t>(kBlockSize + kFrameSize)) {
        return 0;
    }
    const uint32_t dataLength = static_cast<uint32_t>(length);
    const int32_t total = length + static_cast<int32_t>(kBlockSize + kFrameSize);
    if (output == nullptr) {
        *outputLength = total;
        return 1;
    }
    if (*outputLength < total) {
        return 0;
    }
    AuthBlock block{};
    ReversedMarker(block.marker);
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    ToBlockTime(utc, block.time);
    std::memcpy(block.end, kBlockEnd, sizeof kBlockEnd);

    uint8_t key[KV_SAFE_KEY_SIZE];
    const bool ok = AuthKey(data, dataLength, key) &&
                    Block3Des(true, key, reinterpret_cast<const uint8_t*>(&block), kBlockSize,
                              output + kFrameSize + dataLength);
    KvMemSafeClear(key, sizeof key);
    KvMemSafeClear(&block, sizeof block);
    if (!ok) {
        return 0;
    }
    KvStoreLe32(output, kDataTag);
    KvStoreLe32(output + 4, dataLength);
    std::memmove(output + 8, data, dataLength);
    KvStoreLe32(output + 8 + dataLength, kBlockTag);
    KvStoreLe32(output + 12 + dataLength, kBlockSize);
    *outputLength = total;
    return 1;
}

int SafeCommunication::VerifyAuthenticationParam(const uint8_t* param, int32_t length) {
    if (param == nullptr || length < static_cast<int32_t>(kFrameSize)) {
        return 0;
    }
    const uint32_t available = static_cast<uint32_t>(length) - kFrameSize;
    const uint32_t dataLength = KvLoadLe32(param + 4);
    if (KvLoadLe32(param) != kDataTag || dataLength > available) {
        return 0;
    }
    // A block of any other length cannot have been made here.
    if (KvLoadLe32(param + 8 + dataLength) != kBlockTag ||
        KvLoadLe32(param + 12 + dataLength) != kBlockSize || kBlockSize > available - dataLength) {
        return 0;
    }
    uint8_t key[KV_SAFE_KEY_SIZE];
    AuthBlock block{};
    bool ok = AuthKey(param + 8, dataLength, key) &&
              Block3Des(false, key, param + kFrameSize + dataLength, kBlockSize,
                        reinterpret_cast<uint8_t*>(&block));
    char marker[sizeof KV_SAFE_COMM_MARKER];
    ReversedMarker(marker);
    ok = ok && KvMemEqualConst(block.marker, marker, sizeof marker) &&
         KvMemEqualConst(block.end, kBlockEnd, sizeof kBlockEnd) && StampIsFresh(block.time);
    KvMemSafeClear(key, sizeof key);
    KvMemSafeClear(&block, sizeof block);
    return ok ? 1 : 0;
}

int SafeCommunication::GenRand(uint8_t* buffer, int32_t length) {
    if (buffer == nullptr) {
        return 0;
    }
    if (length <= 0) {
        return 1;
    }
    return tinyRandBytesEx(buffer, static_cast<uint32_t>(length)) == KV_OK ? 1 : 0;
}

uint32_t SafeCommunication::SimpleHash(const uint8_t* data, uint32_t length) {
    uint32_t h = 0;
    for (uint32_t i = 0; i < length; ++i) {
        h = KvRotl32(h, 19) + data[i];
    }
    return h;
}

uint32_t SafeCommunication::EncryptPayload(const uint8_t* seed, uint8_t* payload, uint32_t length,
                                           uint8_t* auth, int32_t* authLength) {
    if (!PayloadArgsOk(seed, payload, length, auth) || authLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (*authLength < static_cast<int32_t>(KV_SAFE_AUTH_SIZE)) {
        *authLength = KV_SAFE_AUTH_SIZE;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    uint8_t key[KV_SAFE_KEY_SIZE];
    uint8_t binding[KV_SAFE_SEED_SIZE];
    const bool ok = PayloadKey(seed, key) && Block3Des(true, key, payload, length, payload) &&
                    PayloadBinding(seed, payload, length, binding) &&
                    SetAuthenticationParam(binding, KV_SAFE_SEED_SIZE, auth, authLength) == 1;
    KvMemSafeClear(key, sizeof key);
    return ok ? KV_OK : KV_ERR_INVALID_DATA;
}

uint32_t SafeCommunication::DecryptPayload(const uint8_t* seed, uint8_t* payload, uint32_t length,
                                           const uint8_t* auth, int32_t authLength) {
    if (!PayloadArgsOk(seed, payload, length, auth)) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t binding[KV_SAFE_SEED_SIZE];
    if (authLength < static_cast<int32_t>(KV_SAFE_AUTH_SIZE) ||
        KvLoadLe32(auth + 4) != KV_SAFE_SEED_SIZE ||
        !PayloadBinding(seed, payload, length, binding) ||
        !KvMemEqualConst(binding, auth + 8, sizeof binding) ||
        VerifyAuthenticationParam(auth, authLength) != 1) {
        return KV_ERR_VERIFY_FAILED;
    }
    uint8_t key[KV_SAFE_KEY_SIZE];
    const bool ok = PayloadKey(seed, key) && Block3Des(false, key, payload, length, payload);
    KvMemSafeClear(key, sizeof key);
    return ok ? KV_OK : KV_ERR_INVALID_DATA;
}

int KvTripleDesDeriveKey(const uint8_t* seed, int32_t seedLength, uint8_t* key,
                         int32_t* keyLength) {
    return SafeCommunication::TripleDes168GenKey(seed, seedLength, key, keyLength);
}

uint32_t KvSimpleHash(const uint8_t* data, int32_t length) {
    return data == nullptr || length <= 0
               ? 0
               : SafeCommunication::SimpleHash(data, static_cast<uint32_t>(length));
}
