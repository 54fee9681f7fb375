#pragma once
// Session keys held by the token: generation with export under a public key, import, export
// and destruction; and SM2 key agreement run on the token (GM/T 0009 two-pass).
//
// kid: the u16 session key id. ECC cipher records are GM/T 0016 ECCCIPHERBLOBs of recordSize
// bytes (at least KV_TOK_ECC_CIPHER_MIN); an answer that does not fit gives
// KV_ERR_APDU_TOO_LONG.

#include <cstdint>

#include "driver/key/KvApduKeyTypes.h"

// 80 5A (hooked): kid always written; a key longer than *outLen gets the needed length and
// result 0 without being copied (the key stays on the token and can be exported again).
uint32_t KvApduSKeyGenRsa(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                          uint32_t mode, const BlkTokPubKeyTag* pub, uint32_t* kid, uint8_t* out,
                          uint32_t* outLen);
// 80 78 (hooked).
uint32_t KvApduSKeyGenSm2(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                          uint32_t mode, const BlkTokPubKeyTag* pub, uint32_t* kid, uint8_t* cipher,
                          uint32_t recordSize);
// 80 5C (direct): a key longer than *outLen gets the needed length and result 0.
uint32_t KvApduSKeyExportRsa(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const BlkTokPubKeyTag* pub, uint8_t* out, uint32_t* outLen);
// 80 80 (direct).
uint32_t KvApduSKeyExportSm2(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid,
                             const BlkTokPubKeyTag* pub, uint8_t* cipher, uint32_t recordSize);
// 80 A2 (hooked): an answer of other than 2 bytes gives SAR_FAIL.
uint32_t KvApduImportSessionKey(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                uint32_t mode, const uint8_t* wrapped, uint32_t length,
                                uint32_t* kid);
// 80 A0 (hooked).
uint32_t KvApduImportSessionKeySm2(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                                   uint32_t mode, const uint8_t* cipher, uint32_t length,
                                   uint32_t* kid);
// The data 80 A2 and the tagged import share: app cnt alg length(u16) wrapped key.
void KvApduPutWrappedKey(CKvApduCmd& cmd, uint32_t app, uint32_t cnt, uint32_t alg,
                         const uint8_t* wrapped, uint32_t length);
// The key id in an answer's first two bytes.
uint32_t KvApduReadKid(const CKvApduAnswer& answer, uint32_t* kid);

// 80 C4 (direct).
uint32_t KvApduSKeyDestroy(uint32_t device, uint32_t app, uint32_t cnt, uint32_t kid);

// What the agreement entries pass: algorithm of the agreed key, the peer's keys, identities.
struct BlkTokAgreeParamTag {
    uint32_t symmBit;
    uint32_t mode;
    BlkTokPubKeyTag peerPub;
    BlkTokPubKeyTag peerTmp;
    const uint8_t* ownId;
    uint32_t ownIdLen;
    const uint8_t* peerId;
    uint32_t peerIdLen;
};

// 80 82 (direct): own temporary key and the agreement handle.
uint32_t KvApduSm2AgreeGenData(uint32_t device, uint32_t app, uint32_t cnt, uint32_t symmBit,
                               uint32_t mode, const uint8_t* id, uint32_t idLen, uint32_t* handle,
                               BlkAsymKeyTag* tmpKey);
// 80 84 (direct): responder side, own temporary key and the agreed key's id.
uint32_t KvApduSm2AgreeGenDataAndKey(uint32_t device, uint32_t app, uint32_t cnt,
                                     const BlkTokAgreeParamTag* param, uint32_t* kid,
                                     BlkAsymKeyTag* tmpKey);
// 80 86 (direct): initiator side, the agreed key's id.
uint32_t KvApduSm2AgreeGenKey(uint32_t device, uint32_t app, uint32_t cnt, uint32_t handle,
                              const BlkTokAgreeParamTag* param, uint32_t* kid);
