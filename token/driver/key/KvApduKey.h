#pragma once
// Key-pair, signing and enveloped-import commands of a container.
//
// app, cnt: application and container ids. Key specifications: KV_KEY_SPEC_EXCHANGE (1),
// KV_KEY_SPEC_SIGNING (2). Conventions and results as in KvApdu.h.

#include <cstdint>

#include "driver/key/KvApduKeyTypes.h"

// 80 54 (direct): an RSA key pair of 1,024, 2,048 or 4,096 bits; the record becomes its
// public key with exponent 65537.
uint32_t KvApduGenRsaKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t bits,
                             BlkAsymKeyTag* key);
// 80 70 (direct): an SM2 key pair (256 bits).
uint32_t KvApduGenEccKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t bits,
                             BlkAsymKeyTag* key);
// 80 88 (hooked): the public key of one side.
uint32_t KvApduExportPubKey(uint32_t device, uint32_t app, uint32_t cnt, KvKeySpec keySpec,
                            BlkTokPubKeyTag* key);

// Signing forms: 1 (the driver's) sends P1 02, any other P1 01.
constexpr uint32_t KV_TOK_SIGN_FORM_HASHED = 1;
inline uint8_t KvTokSignFormP1(uint32_t form) {
    return form == KV_TOK_SIGN_FORM_HASHED ? 0x02 : 0x01;
}
// 80 58 (hooked): a padded block; the signature by the output-buffer rule.
uint32_t KvApduRsaSignHash(uint32_t device, uint32_t app, uint32_t cnt, uint32_t form,
                           KvHashAlgId hash, const uint8_t* block, uint32_t length, uint8_t* out,
                           uint32_t* outLen);
// 80 74 (hooked): r || s into sig (*sigLen in/out).
uint32_t KvApduSm2SignHash(uint32_t device, uint32_t app, uint32_t cnt, uint32_t form,
                           const uint8_t* prefix, uint32_t prefixLen, const uint8_t* hash,
                           uint32_t hashLen, uint8_t* sig, uint32_t* sigLen);

// 80 56 (hooked): an RSA key pair under a wrapped symmetric key.
uint32_t KvApduImportEnvRsaKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                   uint32_t mode, const uint8_t* wrapped, uint32_t wrappedLen,
                                   uint32_t bits, const uint8_t* priv, uint32_t privLen);
// 80 72 (hooked): a GM/T 0016 ENVELOPEDKEYBLOB of blobLen bytes; the layout depends on the
// device version.
uint32_t KvApduImportEnvEccKeyPair(uint32_t device, uint32_t app, uint32_t cnt, uint32_t asymAlg,
                                   const uint8_t* blob, uint32_t blobLen, uint32_t devVersion);

// The parts of an ENVELOPEDKEYBLOB, checked against its length.
struct BlkTokEnvelopeTag {
    uint32_t symmAlg;
    uint32_t bits;        // of the key pair
    const uint8_t* priv;  // the 32 bytes of the encrypted private key sent
    uint32_t pubBits;
    const uint8_t* pubX;  // right-aligned: the last pubBits/8 bytes of the 64-byte field
    const uint8_t* pubY;
    const uint8_t* cipherX;  // the last bits/8 bytes of the cipher's 64-byte fields
    const uint8_t* cipherY;
    const uint8_t* hash;
    uint32_t cipherLen;
    const uint8_t* cipher;
};
// KV_ERR_APDU_BAD_ARG for a blob that is short or whose sizes do not fit their fields.
uint32_t KvTokParseEnvelope(const uint8_t* blob, uint32_t blobLen, BlkTokEnvelopeTag* out);
// Appends the wrapped key's cipher: x, y, hash, u32 length, the cipher bytes.
void KvApduPutEnvelopeCipher(CKvApduCmd& cmd, const BlkTokEnvelopeTag& env);
// Appends symmetric algorithm and bit length, the cipher, the public key (bit length first) and
// the encrypted private key: the order of newer devices and of the tagged import.
void KvApduPutEnvelope(CKvApduCmd& cmd, const BlkTokEnvelopeTag& env);
