#pragma once
// Session-key entries: keys the token generates or imports and refers to by a 16-bit id, and the
// cipher and MAC operations run with them command by command. The driver registers every key
// id it hands out in the context's session-key list, which also carries the state of a running
// operation (direction, algorithm, padding, the bytes that do not fill a block yet).
// The SM2 key agreement entries leave their state on the token.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"

struct BlkTokSKeyImportTag {
    uint32_t kind;  // 1 RSA-wrapped, 2 SM2-wrapped
    uint32_t keySpec;
    uint32_t symmBit;
    uint32_t mode;
};
constexpr uint32_t KV_TOK_WRAP_RSA = 1;
constexpr uint32_t KV_TOK_WRAP_SM2 = 2;

struct BlkTokSKeyOpTag {
    uint32_t symmBit;
    uint32_t encrypt;  // non-zero: encryption
    uint32_t mode;     // 0 ECB, 1 CBC, 4 MAC
    uint32_t padding;  // 1: PKCS#7 padding
    uint32_t ivLen;
    uint8_t iv[64];
};

uint32_t KvTokSKeyCreate(uint32_t device, uint32_t session, uint32_t handle, uint32_t symmBit,
                         uint32_t mode, const BlkAsymKeyTag* pub, uint8_t* wrapped,
                         uint32_t* wrappedLen, uint32_t* kid);
uint32_t KvTokSKeyCreateHandle(uint32_t device, uint32_t session, uint32_t handle, uint32_t ignored,
                               uint32_t mode, uint32_t kid);
uint32_t KvTokSKeyExport(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid,
                         uint32_t ignored, const BlkAsymKeyTag* pub, uint8_t* out,
                         uint32_t* outLen);
uint32_t KvTokSKeyImport(uint32_t device, uint32_t session, uint32_t handle,
                         const BlkTokSKeyImportTag* params, const uint8_t* wrapped, uint32_t length,
                         uint32_t* kid);
uint32_t KvTokSKeyDestroy(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid);
uint32_t KvTokSKeyOperationInit(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid,
                                const BlkTokSKeyOpTag* params);
uint32_t KvTokSKeyOperationUpdate(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid,
                                  const uint8_t* data, uint32_t length, uint8_t* out,
                                  uint32_t* outLen);
uint32_t KvTokSKeyOperationFinal(uint32_t device, uint32_t session, uint32_t handle, uint32_t kid,
                                 uint8_t* out, uint32_t* outLen);

uint32_t KvTokSm2KeyAgreeGenData(uint32_t device, uint32_t session, uint32_t handle,
                                 uint32_t ignored, uint32_t symmBit, uint32_t mode,
                                 const uint8_t* ownId, uint32_t ownIdLen, BlkAsymKeyTag* tmpPub,
                                 uint32_t* agreement);
uint32_t KvTokSm2KeyAgreeGenDataAndKey(uint32_t device, uint32_t session, uint32_t handle,
                                       uint32_t ignored, uint32_t symmBit, uint32_t mode,
                                       const uint8_t* ownId, uint32_t ownIdLen,
                                       const uint8_t* peerId, uint32_t peerIdLen,
                                       const BlkAsymKeyTag* peerPub, const BlkAsymKeyTag* peerTmp,
                                       BlkAsymKeyTag* ownTmp, uint32_t* kid);
uint32_t KvTokSm2KeyAgreeGenKey(uint32_t device, uint32_t session, uint32_t handle,
                                uint32_t agreement, const uint8_t* peerId, uint32_t peerIdLen,
                                const BlkAsymKeyTag* peerPub, const BlkAsymKeyTag* peerTmp,
                                uint32_t* kid);
