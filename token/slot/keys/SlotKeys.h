#pragma once
// Key pairs, asymmetric ciphers, session keys and SM2 key agreement of a container.
//
// Handles: a container handle is slot | application << 8 | container << 16; a session key or an
// SM2 agreement in progress is a SlotSKeyHandle (u64): the container handle in the low half,
// the token driver's key or agreement id in the high half. Device-level session keys use
// application 0xFF and container 0xFFFF. Key specs: SlotKeyPairNumber.h.
//
// Results: 0xE0603004 bad key spec, algorithm, bit length, mode, symmetric code, wrapping key or
// missing argument; 0xE060300C the output for a wrapped session key is too small; 0xE060310B no
// memory for decryption; 0xE060300A the key-generation notice could not be opened; 0xE0600013
// temporary key pairs, and key handles on a token type other than 2; 0xE0603001 what the token
// driver does not offer. Token answers (0xE0616982 not logged in, ...) pass unchanged.

#include <cstdint>

#include "KvAsymKey.h"
#include "SlotEnvKey.h"
#include "SlotKeyCompact.h"
#include "SlotKeyPairNumber.h"
#include "SlotSKeyRecords.h"

// Asymmetric mode of SlotCntEnc and SlotCntDec: the low 8 bits go to the token driver; this
// bit also asks for the raw result (no PKCS#1 removal after RSA decryption, raw RSA block on
// encryption).
constexpr uint32_t KV_SLOT_ASYM_RAW = 0x80000000;
// The SM2 cipher-text form of the mode (C1 C3 C2 expected by the token).
constexpr uint32_t KV_SLOT_ASYM_SM2_FORM = 1;

// ---- key pairs ----
// algorithm 1 RSA (1,024, 2,048 or 4,096 bits) or 2 SM2 (256 bits); option is read by the token.
uint32_t SlotCntGenKey(uint32_t cntHandle, uint32_t keySpec, uint32_t algorithm, uint32_t bits,
                       uint32_t option);
uint32_t SlotCntReadPubKey2(uint32_t cntHandle, uint32_t keySpec, BlkAsymKeyTag* key);
uint32_t SlotCntReadPubKey(uint32_t cntHandle, uint32_t keySpec, BlkAsymKeyCompactTag* key);
// publicOnly 1 writes the public key only, else the key pair.
uint32_t SlotCntWriteAsymKey(uint32_t cntHandle, uint32_t keySpec, uint32_t publicOnly,
                             const BlkAsymKeyTag* key);
uint32_t SlotCntWritePubKey(uint32_t cntHandle, uint32_t keySpec, const BlkAsymKeyCompactTag* key);
uint32_t SlotCntWritePriKey(uint32_t cntHandle, uint32_t keySpec, const BlkAsymKeyCompactTag* key);
uint32_t SlotCntReadEncryptedPubKey(uint32_t cntHandle, uint32_t* kind, uint32_t value,
                                    uint8_t* data, uint32_t* length);
// Enveloped import; symmetric 0..2 is the token's form option. key: the public key of an SM2
// pair, or null.
uint32_t SlotCntEnvImportAsymKey2(uint32_t cntHandle, uint32_t keySpec, uint32_t symmetric,
                                  const SlotEnvKeyRecord* envelope, const BlkAsymKeyTag* key);
uint32_t SlotCntEnvImportAsymKeyWithKeySpec(uint32_t cntHandle, uint32_t keySpec,
                                            uint32_t symmetric, const SlotEnvKeyRecord* envelope,
                                            const BlkAsymKeyCompactTag* key);
uint32_t SlotCntEnvImportAsymKey(uint32_t cntHandle, uint32_t symmetric,
                                 const SlotEnvKeyRecord* envelope, const BlkAsymKeyCompactTag* key);
uint32_t SlotGenTempAsymKey2(uint32_t slot, uint32_t algorithm, uint32_t bits, BlkAsymKeyTag* key);
uint32_t SlotGenTempAsymKey(uint32_t slot, uint32_t algorithm, uint32_t bits,
                            BlkAsymKeyCompactTag* key);
// request: a record read by the token driver; its first word is its kind (below 2, or 0x7000).
uint32_t SlotCntGetDevSignature(uint32_t cntHandle, uint32_t keySpec, void* request);
uint32_t SlotCntCheckKeypairMatch(uint32_t cntHandle, uint32_t keySpec, uint32_t* result);

// ---- asymmetric ciphers (output-buffer convention) ----
uint32_t SlotCntEnc(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                    uint32_t inputLength, uint8_t* output, uint32_t* outputLength);
uint32_t SlotCntDec(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                    uint32_t inputLength, uint8_t* output, uint32_t* outputLength);

// ---- session keys ----
// wrappingKey: a public key (RSA of 128, 256 or 512 bytes, SM2) under which the new key comes
// back wrapped (RSA: modulus length; SM2: key length + 96 bytes, x y hash cipher), or null.
uint32_t SlotSKeyCreate(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                        const BlkAsymKeyTag* wrappingKey, uint8_t* output, uint32_t* outputLength,
                        uint64_t* key);
uint32_t SlotSKeyExport(uint64_t key, uint32_t algorithm, const BlkAsymKeyTag* wrappingKey,
                        uint8_t* output, uint32_t* outputLength);
// handle: the container handle, or the bare slot id for a plain device-level key (which this
// token driver cannot take: 0xE0603001). A wrapped key in SM2 cipher text may come in either
// order (C1 C3 C2 or C1 C2 C3).
uint32_t SlotSKeyImport(uint32_t handle, const SlotSKeyImportRecord* record, const uint8_t* data,
                        uint32_t dataLength, uint64_t* key);
uint32_t SlotSKeyCreateHandle(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                              uint32_t tokenKeyId, uint64_t* key);
uint32_t SlotSKeyDestroy(uint64_t key);
uint32_t SlotSKeyFind(uint32_t handle, const SlotSKeyImportRecord* query, uint64_t* key);
uint32_t SlotSKeyOperationInit(uint64_t key, const SlotCipherParams* params);
// A long update goes to the token in pieces, each under a device hold of its own. A MAC's update
// has no output: output and outputLength null.
uint32_t SlotSKeyOperationUpdate(uint64_t key, const uint8_t* input, uint32_t inputLength,
                                 uint8_t* output, uint32_t* outputLength);
uint32_t SlotSKeyOperationFinal(uint64_t key, uint8_t* output, uint32_t* outputLength);

// ---- SM2 key agreement (GM/T 0003) ----
// Initiator, first step: the own temporary public key and an agreement handle. ignored: passed
// by callers (1), not read.
uint32_t SlotSm2KeyAgreeGenData(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                uint32_t mode, const uint8_t* ownId, uint32_t ownIdLength,
                                BlkAsymKeyTag* ownTempKey, uint64_t* agreement);
// Responder: the own temporary public key and the agreed session key in one step.
uint32_t SlotSm2KeyAgreeGenDataAndKey(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                      uint32_t mode, const uint8_t* peerId, uint32_t peerIdLength,
                                      const uint8_t* ownId, uint32_t ownIdLength,
                                      const BlkAsymKeyTag* peerKey,
                                      const BlkAsymKeyTag* peerTempKey, BlkAsymKeyTag* ownTempKey,
                                      uint64_t* key);
// Initiator, second step: the session key from the responder's keys. The agreement stays.
uint32_t SlotSm2KeyAgreeGenKey(uint64_t agreement, const uint8_t* peerId, uint32_t peerIdLength,
                               const BlkAsymKeyTag* peerKey, const BlkAsymKeyTag* peerTempKey,
                               uint64_t* key);

// ---- stubs of the slot client (entries 28, 30, 31, 61, 62, 98 have none) ----
uint32_t SlotCall_CntGenKey(uint32_t cntHandle, uint32_t keySpec, uint32_t algorithm, uint32_t bits,
                            uint32_t option);
uint32_t SlotCall_CntReadPubKey2(uint32_t cntHandle, uint32_t keySpec, BlkAsymKeyTag* key);
uint32_t SlotCall_CntWriteAsymKey(uint32_t cntHandle, uint32_t keySpec, uint32_t publicOnly,
                                  const BlkAsymKeyTag* key);
uint32_t SlotCall_CntReadEncryptedPubKey(uint32_t cntHandle, uint32_t* kind, uint32_t value,
                                         uint8_t* data, uint32_t* length);
uint32_t SlotCall_CntEnvImportAsymKey2(uint32_t cntHandle, uint32_t keySpec, uint32_t symmetric,
                                       const SlotEnvKeyRecord* envelope, const BlkAsymKeyTag* key);
uint32_t SlotCall_GenTempAsymKey2(uint32_t slot, uint32_t algorithm, uint32_t bits,
                                  BlkAsymKeyTag* key);
uint32_t SlotCall_CntGetDevSignature(uint32_t cntHandle, uint32_t keySpec, void* request);
uint32_t SlotCall_CntCheckKeypairMatch(uint32_t cntHandle, uint32_t keySpec, uint32_t* result);
uint32_t SlotCall_CntEnc(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                         uint32_t inputLength, uint8_t* output, uint32_t* outputLength);
uint32_t SlotCall_CntDec(uint32_t cntHandle, uint32_t keySpec, uint32_t mode, const uint8_t* input,
                         uint32_t inputLength, uint8_t* output, uint32_t* outputLength);
uint32_t SlotCall_SKeyCreate(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                             const BlkAsymKeyTag* wrappingKey, uint8_t* output,
                             uint32_t* outputLength, uint64_t* key);
uint32_t SlotCall_SKeyExport(uint64_t key, uint32_t algorithm, const BlkAsymKeyTag* wrappingKey,
                             uint8_t* output, uint32_t* outputLength);
uint32_t SlotCall_SKeyImport(uint32_t handle, const SlotSKeyImportRecord* record,
                             const uint8_t* data, uint32_t dataLength, uint64_t* key);
uint32_t SlotCall_SKeyCreateHandle(uint32_t cntHandle, uint32_t algorithm, uint32_t option,
                                   uint32_t tokenKeyId, uint64_t* key);
uint32_t SlotCall_SKeyDestroy(uint64_t key);
uint32_t SlotCall_SKeyFind(uint32_t handle, const SlotSKeyImportRecord* query, uint64_t* key);
uint32_t SlotCall_SKeyOperationInit(uint64_t key, const SlotCipherParams* params);
uint32_t SlotCall_SKeyOperationUpdate(uint64_t key, const uint8_t* input, uint32_t inputLength,
                                      uint8_t* output, uint32_t* outputLength);
uint32_t SlotCall_SKeyOperationFinal(uint64_t key, uint8_t* output, uint32_t* outputLength);
uint32_t SlotCall_Sm2KeyAgreeGenData(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                     uint32_t mode, const uint8_t* ownId, uint32_t ownIdLength,
                                     BlkAsymKeyTag* ownTempKey, uint64_t* agreement);
uint32_t SlotCall_Sm2KeyAgreeGenDataAndKey(uint32_t cntHandle, uint32_t ignored, uint32_t algorithm,
                                           uint32_t mode, const uint8_t* peerId,
                                           uint32_t peerIdLength, const uint8_t* ownId,
                                           uint32_t ownIdLength, const BlkAsymKeyTag* peerKey,
                                           const BlkAsymKeyTag* peerTempKey,
                                           BlkAsymKeyTag* ownTempKey, uint64_t* key);
uint32_t SlotCall_Sm2KeyAgreeGenKey(uint64_t agreement, const uint8_t* peerId,
                                    uint32_t peerIdLength, const BlkAsymKeyTag* peerKey,
                                    const BlkAsymKeyTag* peerTempKey, uint64_t* key);
