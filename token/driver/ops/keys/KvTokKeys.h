#pragma once
// Key-pair entries: generation and plain import into a container side, signing and decryption
// on the token, and the public-key operations (encryption, verification) on the host. A
// container holds keys of one algorithm; the shared container record follows every change.

#include <cstdint>

#include "KvAsymKey.h"
#include "KvHash.h"
#include "KvTokCtx.h"

// The hash code of a block the caller padded itself (signed as it is).
constexpr uint32_t KV_TOK_HASH_RAW_BLOCK = 0x800000FF;

uint32_t KvTokCntGenKey(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                        uint32_t algorithm, uint32_t bits);
uint32_t KvTokCntWriteAsymKey(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                              const BlkAsymKeyTag* key, uint32_t withPrivate);
uint32_t KvTokCntEncrypt(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                         uint32_t sm2Final, uint32_t rsaRaw, const uint8_t* data, uint32_t length,
                         uint8_t* out, uint32_t* outLen);
uint32_t KvTokCntDecrypt(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                         uint32_t ignored, const uint8_t* data, uint32_t length, uint8_t* out,
                         uint32_t* outLen);
uint32_t KvTokCntSignHash(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                          uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                          uint32_t digestInfoIncluded, uint8_t* out, uint32_t* outLen);
uint32_t KvTokVerifySignHash(uint32_t device, const BlkAsymKeyTag* key, uint32_t hashAlg,
                             const uint8_t* hash, uint32_t length, const uint8_t* sig,
                             uint32_t sigLen);

// 0, or 0xE060310D when the container's other key pair exists with another algorithm.
uint32_t KvTokCntCheckKeyAlg(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                             const BlkTokenCntRecTag* cnt, uint32_t newIsSm2, uint32_t keySpec);
// Puts an SM2 key of a container side into the context's container-key list, replacing an
// earlier entry of that session, container and side.
uint32_t KvTokCntKeyRegister(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                             uint32_t keySpec);
