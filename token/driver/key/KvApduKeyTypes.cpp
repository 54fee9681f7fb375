/*
 * Checks public key records, writes them into token commands and rebuilds key records from token
 * answers. The append helpers trust their input, so callers run the matching check first. The
 * readers take pointers from the answer, test them all and only then write the caller's record,
 * which therefore stays unchanged on failure. No state is kept between calls.
 */
#include "driver/key/KvApduKeyTypes.h"

#include <cstring>

#include "platform/base/KvMem.h"

namespace {

constexpr uint32_t kExponentField = 4;
constexpr uint8_t kF4[] = {0x00, 0x01, 0x00, 0x01};

}  // namespace

// Uses memmove, so dst and src may overlap or be the same record.
uint32_t KvTokPubKeyCopy(BlkTokPubKeyTag* dst, const BlkTokPubKeyTag* src) {
    if (dst == nullptr || src == nullptr ||
        (src->algorithm != KV_ASYM_RSA && src->algorithm != KV_ASYM_SM2)) {
        return KV_ERR_APDU_BAD_ARG;
    }
    std::memmove(dst, src, sizeof(*dst));
    return KV_OK;
}

uint32_t KvTokPubKeyToRecord(const BlkTokPubKeyTag* src, BlkAsymKeyTag* dst) {
    if (dst == nullptr || src == nullptr) {
        return KV_ERR_APDU_BAD_ARG;
    }
    // Clearing comes first so that everything beyond the public part is zero. It would also wipe
    // src, so the two records must not overlap.
    std::memset(dst, 0, sizeof(*dst));
    std::memcpy(dst, src, sizeof(*src));
    return KV_OK;
}

// Besides screening the record, the limit of 4 on eLen keeps the subtraction in KvApduPutRsaPub
// from wrapping.
bool KvTokRsaPubOk(const BlkTokPubKeyTag* key) {
    return key != nullptr && key->algorithm == KV_ASYM_RSA && key->keyLen >= 1 &&
           key->keyLen <= KV_RSA_MAX_MOD_LEN && key->rsa.eLen >= 1 &&
           key->rsa.eLen <= kExponentField;
}

bool KvTokSm2PubOk(const BlkTokPubKeyTag* key) {
    return key != nullptr && key->algorithm == KV_ASYM_SM2 && key->keyLen == KV_SM2_KEY_LEN;
}

// Needs a key that passed KvTokRsaPubOk. A 3-byte exponent gets one zero in front, a 4-byte one
// gets none.
void KvApduPutRsaPub(CKvApduCmd& cmd, const BlkTokPubKeyTag* key) {
    cmd.Bytes(key->rsa.n, key->keyLen)
        .Zeros(kExponentField - key->rsa.eLen)
        .Bytes(key->rsa.e, key->rsa.eLen);
}

void KvApduPutSm2Point(CKvApduCmd& cmd, const BlkTokPubKeyTag* key) {
    cmd.Bytes(key->sm2.x, KV_SM2_KEY_LEN).Bytes(key->sm2.y, KV_SM2_KEY_LEN);
}

bool KvApduReadSm2Key(CKvApduReader& reader, uint32_t n, BlkAsymKeyTag* key) {
    const uint8_t* x = reader.Bytes(n);
    const uint8_t* y = reader.Bytes(n);
    if (n != KV_SM2_KEY_LEN || x == nullptr || y == nullptr) {
        return false;
    }
    std::memset(key, 0, sizeof(*key));
    key->algorithm = KV_ASYM_SM2;
    key->keyLen = n;
    std::memcpy(key->sm2.x, x, n);
    std::memcpy(key->sm2.y, y, n);
    return true;
}

bool KvApduReadRsaModulus(CKvApduReader& reader, uint32_t n, BlkAsymKeyTag* key) {
    const uint8_t* modulus = reader.Bytes(n);
    if (n == 0 || n > KV_RSA_MAX_MOD_LEN || modulus == nullptr) {
        return false;
    }
    std::memset(key, 0, sizeof(*key));
    key->algorithm = KV_ASYM_RSA;
    key->keyLen = n;
    std::memcpy(key->rsa.n, modulus, n);
    // The exponent is stored at its full four-byte width, leading zero included, so
    // KvApduPutRsaPub adds no padding to it.
    key->rsa.eLen = sizeof(kF4);
    std::memcpy(key->rsa.e, kF4, sizeof(kF4));
    return true;
}

// On entry *sigLen is the size of sig, on success the bytes written. A bad answer is reported
// before a small record. For n of 32 the record needs 64 bytes; if it is smaller, neither sig nor
// *sigLen changes.
uint32_t KvApduReadSignature(CKvApduReader& reader, uint32_t n, uint8_t* sig, uint32_t* sigLen) {
    constexpr uint32_t kCoordMax = 64;
    const uint8_t* r = reader.Bytes(n);
    const uint8_t* s = reader.Bytes(n);
    if (n == 0 || n > kCoordMax || r == nullptr || s == nullptr) {
        return KV_ERR_APDU_MALFORMED;
    }
    if (sig == nullptr || sigLen == nullptr || *sigLen < 2 * n) {
        return KV_ERR_TOK_SIG_RECORD_SMALL;
    }
    std::memcpy(sig, r, n);
    std::memcpy(sig + n, s, n);
    *sigLen = 2 * n;
    return KV_OK;
}
