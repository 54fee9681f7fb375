#pragma once
// Key records to and from their DER forms (RSAPublicKey, RSAPrivateKey, curve points,
// SubjectPublicKeyInfo) and curve signatures between r || s and DER.
//
// Decoders clear the whole record first and refuse a value longer than its record field.
// Outputs follow the output-buffer convention of KvMem.h.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/encoding/KvBer.h"

// Key records.
uint32_t KvDerEncodePubKey(const BlkAsymKeyTag* key, uint8_t* out, uint32_t* length);
uint32_t KvDerEncodePriKey(const BlkAsymKeyTag* key, uint8_t* out, uint32_t* length);
uint32_t KvDerDecodePubKey(const uint8_t* der, int32_t length, BlkAsymKeyTag* key);
uint32_t KvDerDecodePubKeyEx(const uint8_t* der, int32_t length, uint32_t alg, BlkAsymKeyTag* key);
uint32_t KvDerDecodePriKey(const uint8_t* der, int32_t length, BlkAsymKeyTag* key);

// SubjectPublicKeyInfo.
uint32_t KvDerTreeNewPubKey(const BlkAsymKeyTag* key, BlkBerTreeTag** out);
uint32_t KvDerTreeNewSignOid(uint32_t alg, uint32_t hashAlg, BlkBerTreeTag** out);
uint32_t KvDerTreeGetPublicKey(const BlkBerTreeTag* spki, BlkAsymKeyTag* key);
uint32_t KvDerTreeGetPubKeyFromBitString(const BlkBerTreeTag* bits, uint32_t alg,
                                         BlkAsymKeyTag* key);
uint32_t KvDerGetAlgIdFromAlgSequence(const BlkBerTreeTag* algId, int32_t* asymAlg,
                                      int32_t* hashAlg);
uint32_t KvDerGetAsymAlgIdFromSequence2(const BlkBerTreeTag* algId, int32_t* asymAlg);
uint32_t KvDerGetAsymAlgIdFromSequence(const uint8_t* der, uint32_t length, int32_t* asymAlg);
uint32_t KvDerGetPubKeyViaSequence(const uint8_t* der, int32_t length, BlkAsymKeyTag* key);

// Signature values. The decoders take exactly one SEQUENCE of two minimal positive INTEGERs.
uint32_t KvDerEncodeEccSignature(const uint8_t* rs, uint32_t length, uint8_t* out,
                                 uint32_t* outLength);
uint32_t KvDerEncodeSm2Signature(const uint8_t* rs, uint32_t length, uint8_t* out,
                                 uint32_t* outLength);
uint32_t KvDerDecodeEccSignature(const uint8_t* der, int32_t length, uint8_t* out,
                                 uint32_t* outLength);
uint32_t KvDerDecodeEccSignatureEx(const uint8_t* der, int32_t length, int32_t width, uint8_t* out,
                                   uint32_t* outLength);
uint32_t KvDerDecodeSm2Signature(const uint8_t* der, int32_t length, uint8_t* out,
                                 uint32_t* outLength);
uint32_t innerPaddingEccSignature(uint32_t width, const uint8_t* rs, uint32_t length, uint8_t* out,
                                  uint32_t* outLength);
uint32_t KvDerTreeGetSignature(const BlkBerTreeTag* bits, uint32_t alg, uint8_t* out,
                               uint32_t* outLength);
