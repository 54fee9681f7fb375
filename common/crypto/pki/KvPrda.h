#pragma once
// Key-import envelopes: a key pair made outside the token, encrypted to a public key whose
// private key the token holds.
//
// RSA recipient (DER): SEQUENCE { INTEGER 1, OID rsaEncryption, OID of the session-key cipher,
// OCTET STRING session key in a PKCS#1 v1.5 type-2 block under the recipient's key,
// OCTET STRING the DER private key, PKCS#5-padded and enciphered in ECB under the session key }.
// SM2 recipient (DER): OCTET STRING { SM2 ciphertext C1 || C3 || C2 of x || y || d }.
//
// Blocks handed out are allocated with KvMemAlloc and freed by the caller with KvMemFree.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"

// Writes the envelope of key for the recipient (RSA or SM2). The session-key cipher (3DES
// with three keys or SM4) matters only to an RSA recipient. *out is null on failure.
uint32_t KvPrdaEnvelopData(const BlkAsymKeyTag* recipient, uint32_t cipher,
                           const BlkAsymKeyTag* key, uint8_t** out, int32_t* length);

// Splits an envelope of either form into the key algorithm (1 RSA, 2 SM2), the session-key
// cipher (0 for the SM2 form), the encrypted session key (null and 0 for the SM2 form) and
// the encrypted private key. Outputs are set only on success.
uint32_t KvPrdaEnvelopDataDecode(const uint8_t* der, int32_t length, int32_t* keyAlg,
                                 int32_t* cipher, uint8_t** sessionKey, int32_t* sessionKeyLen,
                                 uint8_t** priKey, int32_t* priKeyLen);

// Reads the fields of a GM/T 0009 SM2EnvelopedKey laid out as a run of elements without the
// enclosing SEQUENCE headers: the cipher, the session-key cipher text reordered to
// C1 || C2 || C3, the public key x || y (64 bytes) and the encrypted private key (32 bytes).
// Outputs are set only on success.
uint32_t KvPrdaSm2EnvelopDataDecode(const uint8_t* data, int32_t length, int32_t* cipher,
                                    uint8_t** sessionKey, uint32_t* sessionKeyLen, uint8_t** pubKey,
                                    int32_t* pubKeyLen, uint8_t** priKey, int32_t* priKeyLen);
