#pragma once
// Key records the key, session-key and tagged commands exchange with their callers, and the
// helpers that put public keys into commands and take keys out of answers.

#include <cstddef>
#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "driver/apdu/KvApduCmd.h"

// The public part of a key record: the first 1,036 bytes of a BlkAsymKeyTag.
struct BlkTokPubKeyTag {
    uint32_t algorithm;  // KV_ASYM_RSA or KV_ASYM_SM2
    uint32_t keyLen;     // bytes: modulus length, or 32
    union {
        struct {
            uint32_t eLen;
            uint8_t e[512];
            uint8_t n[512];
        } rsa;
        struct {
            uint8_t x[32];
            uint8_t y[32];
        } sm2;
    };
};
constexpr uint32_t KV_TOK_PUBKEY_RECORD = 1036;
static_assert(sizeof(BlkTokPubKeyTag) == KV_TOK_PUBKEY_RECORD, "public key record");
static_assert(offsetof(BlkTokPubKeyTag, rsa.n) == offsetof(BlkAsymKeyTag, rsa.n), "RSA layout");
static_assert(offsetof(BlkTokPubKeyTag, sm2.y) == offsetof(BlkAsymKeyTag, sm2.y), "SM2 layout");

// Copies a public key record (RSA or SM2 only).
uint32_t KvTokPubKeyCopy(BlkTokPubKeyTag* dst, const BlkTokPubKeyTag* src);
// A zeroed 2,828-byte key record with the public key's fields.
uint32_t KvTokPubKeyToRecord(const BlkTokPubKeyTag* src, BlkAsymKeyTag* dst);

// GM/T 0016 ECCCIPHERBLOB: x and y right-aligned in 64-byte fields, the hash, the host-order
// cipher length and the cipher. Callers pass the size of their record, at least the fixed part
// and one cipher byte.
constexpr uint32_t KV_TOK_ECC_CIPHER_X = 0;
constexpr uint32_t KV_TOK_ECC_CIPHER_Y = 64;
constexpr uint32_t KV_TOK_ECC_CIPHER_HASH = 128;
constexpr uint32_t KV_TOK_ECC_CIPHER_LEN = 160;
constexpr uint32_t KV_TOK_ECC_CIPHER_DATA = 164;
constexpr uint32_t KV_TOK_ECC_CIPHER_MIN = 165;

// Whether a record is a public key these commands can carry: RSA with a modulus of 1 to 512
// bytes and an exponent of 1 to 4 bytes, or SM2.
bool KvTokRsaPubOk(const BlkTokPubKeyTag* key);
bool KvTokSm2PubOk(const BlkTokPubKeyTag* key);
// The modulus bit count the token expects with an RSA key.
inline uint32_t KvTokRsaBits(const BlkTokPubKeyTag* key) {
    return key->keyLen * 8;
}
// Appends modulus, then the exponent right-aligned in 4 bytes.
void KvApduPutRsaPub(CKvApduCmd& cmd, const BlkTokPubKeyTag* key);
// Appends x then y.
void KvApduPutSm2Point(CKvApduCmd& cmd, const BlkTokPubKeyTag* key);

// Reads x and y of n bytes each into an SM2 record (cleared first); n must be 32.
bool KvApduReadSm2Key(CKvApduReader& reader, uint32_t n, BlkAsymKeyTag* key);
// Reads a modulus of n bytes into an RSA record with exponent 65537 (cleared first).
bool KvApduReadRsaModulus(CKvApduReader& reader, uint32_t n, BlkAsymKeyTag* key);
// Reads r and s of n bytes each and hands out r || s: a record shorter than 2n gives
// KV_ERR_TOK_SIG_RECORD_SMALL, a short answer KV_ERR_APDU_MALFORMED.
uint32_t KvApduReadSignature(CKvApduReader& reader, uint32_t n, uint8_t* sig, uint32_t* sigLen);
