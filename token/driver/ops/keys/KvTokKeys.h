#pragma once
// Key-pair entries: generation and plain import into a container side, signing and decryption
// on the token, and the public-key operations (encryption, verification) on the host. A
// container holds keys of one algorithm; the shared container record follows every change.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "crypto/hash/KvHash.h"
#include "base/KvTokenIds.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/key/KvApduKeyTypes.h"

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
// A signature that does not verify with the cached public key of its side
// (KvTokSignedByCachedKey) answers KV_ERR_TOK_KEY_CHANGED, and the container's record is
// forgotten (KvTokCntRecForget): the next call signs with the key the token now holds and lists
// its public key.
uint32_t KvTokCntSignHash(uint32_t device, uint32_t session, uint32_t handle, uint32_t keySpec,
                          uint32_t hashAlg, const uint8_t* hash, uint32_t length,
                          uint32_t digestInfoIncluded, uint8_t* out, uint32_t* outLen);
// An enveloped key pair: symmCode 1 to 8 (bit 31: the envelope is CBC), kind 0, 1, 2 (RSA
// 1,024, 2,048, 4,096 bits) or 128 (SM2); the wrapped symmetric key (SM2: x, y, hash, cipher)
// and the enciphered private key.
struct BlkTokEnvKeyTag {
    uint32_t symmCode;
    uint32_t kind;
    const uint8_t* wrapped;
    uint32_t wrappedLen;
    const uint8_t* priv;
    uint32_t privLen;
};
uint32_t KvTokCntEnvImportAsymKey(uint32_t device, uint32_t session, uint32_t handle,
                                  uint32_t keySpec, uint32_t option, const BlkTokEnvKeyTag* env,
                                  const BlkAsymKeyTag* pub);
struct BlkSlotHashCtxTag;
uint32_t KvTokVerifySignData(uint32_t device, const BlkAsymKeyTag* key,
                             const BlkSlotHashCtxTag* hash, const uint8_t* sig, uint32_t sigLen);
uint32_t KvTokVerifySignHash(uint32_t device, const BlkAsymKeyTag* key, uint32_t hashAlg,
                             const uint8_t* hash, uint32_t length, const uint8_t* sig,
                             uint32_t sigLen);
// Whether a signature the token made with a container key verifies with the public key the
// user's token cache holds for it: `input` is what went to the token, the SM2 digest (r || s
// back) or the RSA block the private key was applied to.
bool KvTokSignedByCachedKey(const BlkTokPubKeyTag& key, const uint8_t* input, uint32_t length,
                            const uint8_t* sig, uint32_t sigLen);

// 0, or 0xE060310D when the container's other key pair exists with another algorithm.
uint32_t KvTokCntCheckKeyAlg(BlkTokenCtxTag* ctx, const BlkTokenAppRecTag* app,
                             const BlkTokenCntRecTag* cnt, uint32_t newIsSm2, KvKeySpec keySpec);
// Notes a new key pair of a side in the shared container record (with its public key when
// pub has one).
void KvTokCntNoteSide(BlkTokenCntRecTag* cnt, KvKeySpec keySpec, bool sm2, uint32_t keyLen,
                      bool withPrivate, const BlkAsymKeyTag* pub);
// Puts an SM2 key of a container side into the context's container-key list, replacing an
// earlier entry of that session, container and side.
uint32_t KvTokCntKeyRegister(BlkTokenCtxTag* ctx, uint32_t session, uint32_t handle,
                             KvKeySpec keySpec);
