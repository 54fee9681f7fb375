#pragma once
// The token's cipher, MAC and digest engines, and operations with a caller's public key.
//
// Each engine has an init, a one-step, an update and a final command; outputs follow the
// strict caller-array rule (KvApduCopyStrict). app, cnt, kid: application, container and
// session key ids. All on the direct path.

#include <cstdint>

#include "driver/key/KvApduKeyTypes.h"

// The session-key entries' cipher parameters.
struct BlkTokCipherParamTag {
    uint32_t symmBit;  // KvSymmAlgId
    uint32_t mode;     // KV_TOK_MODE_*
    uint32_t ivLen;    // at most 32
    uint8_t iv[32];
    uint32_t padding;  // 0 none, 1 padding
};

uint32_t KvApduEncryptInit(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                           const BlkTokCipherParamTag* param);
uint32_t KvApduEncrypt(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                       const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);
uint32_t KvApduEncryptUpdate(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);
uint32_t KvApduEncryptFinal(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                            const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);
uint32_t KvApduDecryptInit(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                           const BlkTokCipherParamTag* param);
uint32_t KvApduDecrypt(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                       const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);
uint32_t KvApduDecryptUpdate(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);
// May carry no data (null data, length 0).
uint32_t KvApduDecryptFinal(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                            const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);
uint32_t KvApduMacInit(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                       const BlkTokCipherParamTag* param);
uint32_t KvApduMac(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid, const uint8_t* data,
                   uint32_t length, uint8_t* out, uint32_t* outLen);
// No answer.
uint32_t KvApduMacUpdate(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                         const uint8_t* data, uint32_t length);
uint32_t KvApduMacFinal(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                        const uint8_t* data, uint32_t length, uint8_t* out, uint32_t* outLen);

// B4: for SM3 the signer's public key and identity (for the SM2 Z value) are required; other
// hashes send none.
uint32_t KvApduDigestInit(uint32_t device, KvHashAlgId hash, const BlkTokPubKeyTag* signer,
                          const uint8_t* id, uint32_t idLen);
uint32_t KvApduDigest(uint32_t device, const uint8_t* data, uint32_t length, uint8_t* out,
                      uint32_t* outLen);
uint32_t KvApduDigestUpdate(uint32_t device, const uint8_t* data, uint32_t length);
// May carry a last part (null data, length 0: none).
uint32_t KvApduDigestFinal(uint32_t device, const uint8_t* data, uint32_t length, uint8_t* out,
                           uint32_t* outLen);

// 80 7A: SM2 encryption to a caller's key; the answer is the cipher record.
uint32_t KvApduExtEccEncrypt(uint32_t device, const BlkTokPubKeyTag* pub, const uint8_t* data,
                             uint32_t length, uint8_t* cipher, uint32_t recordSize);
// 80 76: SM2 verification of r || s (2 x 32 bytes).
uint32_t KvApduExtEccVerify(uint32_t device, const BlkTokPubKeyTag* pub, const uint8_t* data,
                            uint32_t length, const uint8_t* sig);
// 80 5E: RSA verification; form as KvApduRsaSignHash.
uint32_t KvApduExtRsaVerify(uint32_t device, uint32_t form, KvHashAlgId hash,
                            const BlkTokPubKeyTag* pub, const uint8_t* data, uint32_t length,
                            const uint8_t* sig, uint32_t sigLen);
