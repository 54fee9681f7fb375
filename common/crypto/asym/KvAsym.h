#pragma once
// Operations on a key record that dispatch on its algorithm word to RSA, SM2 or a named
// curve: key generation, raw public and private operations, signing and verification.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"

uint32_t KvAsymGenKeyPair(BlkAsymKeyTag* key);
// Operations keep state per key for the process (RSA: the key's numbers, Montgomery contexts
// and blinding factors; SM2: what KvSm2KeyRelease names). This forgets what is kept for the
// record, wiping what is secret; a caller that drops a key record calls it (else the state
// goes when newer keys need the room, or with the process). KV_OK; KV_ERR_INVALID_PARAM for
// null.
uint32_t KvAsymKeyRelease(const BlkAsymKeyTag* key);
uint32_t KvAsymEnc(const BlkAsymKeyTag* key, const uint8_t* input, int32_t len, uint8_t* output,
                   uint32_t* outputLen);
uint32_t KvAsymDec(const BlkAsymKeyTag* key, const uint8_t* input, int32_t len, uint8_t* output,
                   uint32_t* outputLen);
// Signs a prepared value: RSA a padded block of the key length, SM2 a 32-byte digest, a named
// curve an L-byte value. A null output asks for the size; a null length skips the size check.
uint32_t KvAsymSign(const BlkAsymKeyTag* key, const uint8_t* input, uint8_t* output,
                    uint32_t* outputLen);
uint32_t KvAsymSignMsg(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* msg, int32_t len,
                       uint8_t* output, uint32_t* outputLen);
uint32_t KvAsymVerifySignature(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* digest,
                               const uint8_t* sig, int32_t sigLen);
uint32_t KvAsymVerifySignatureMsg(const BlkAsymKeyTag* key, int32_t withZ, uint32_t hashId,
                                  const uint8_t* msg, int32_t len, const uint8_t* sig,
                                  int32_t sigLen);
// RSA only: DigestInfo of the hash and the digest, padded and signed; *length = key length.
uint32_t KvRsaSign(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* digest,
                   uint8_t* output, uint32_t* outputLen);
