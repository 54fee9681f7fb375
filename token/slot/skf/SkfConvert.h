#pragma once
// Conversions between the GM/T 0016 forms (SGD algorithm ids, key blobs, the SM2 ciphertext
// blob) and the token library's own (symmetric and hash algorithm codes, the asymmetric key
// record, the raw SM2 ciphertext X | Y | HASH | cipher, the token's key-type codes).
//
// Pure functions: no state, no lock. Each returns SAR_OK or a SAR_* code directly and writes its
// outputs only on success; an output documented as optional may be null. Every size read from a
// blob is checked against what the blob and the key record can hold before anything is copied:
// RSA keys are 1,024 or 2,048 bits, SM2 keys 256 bits, and a malformed blob gives
// SAR_INVALIDPARAMERR.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "gmt0016/gmt0016.h"

// Raw SM2 ciphertext: the header before the cipher text.
constexpr uint32_t SKF_SM2_RAW_HEADER = 96;
// ECCCIPHERBLOB: the header before Cipher.
constexpr uint32_t SKF_ECC_CIPHER_HEADER = 164;

// Symmetric mode codes of the library.
constexpr uint32_t SKF_MODE_ECB = 0;
constexpr uint32_t SKF_MODE_CBC = 1;
constexpr uint32_t SKF_MODE_CFB = 2;
constexpr uint32_t SKF_MODE_MAC = 4;
constexpr uint32_t SKF_MODE_OFB = 8;

// Set in a token key-type code for CBC.
constexpr uint32_t SKF_TOKEN_KEY_CBC = 0x80000000;

// Key kinds of a signature algorithm.
constexpr uint32_t SKF_KEY_KIND_RSA = 1;
constexpr uint32_t SKF_KEY_KIND_SM2 = 2;

// SGD symmetric id to the library key type (KvSymmAlgId) and mode code; both outputs optional.
ULONG SkfAlgIdDecode(ULONG algId, uint32_t* keyType, uint32_t* mode);
// SGD symmetric id (ECB or CBC) to the token's key-type code; the output is optional.
ULONG SkfAlgIdToTokenKeyType(ULONG algId, uint32_t* tokenKeyType);
// Accepts the library key types a session key may have; the output (optional) gets the code.
ULONG SkfCheckSymmAlg(uint32_t keyType, uint32_t* out);
// SGD signature id (RSA or SM2 with a hash in the low byte) to the key kind and the library
// hash code (KvHashAlgId); both outputs optional.
ULONG SkfSignAlgDecode(ULONG algId, uint32_t* keyKind, uint32_t* hashAlg);

// Raw SM2 ciphertext (at least the 96-byte header) into an ECCCIPHERBLOB of blobCapacity bytes,
// which must hold 164 + the cipher length.
ULONG SkfRawToEccCipherBlob(const uint8_t* raw, uint32_t length, ECCCIPHERBLOB* blob,
                            uint32_t blobCapacity);
// ECCCIPHERBLOB of blobLen bytes into raw form. *length is the raw buffer's capacity on entry
// and the raw length on return; a null raw only asks for the length, a short one gives
// SAR_BUFFER_TOO_SMALL with the length.
ULONG SkfEccCipherBlobToRaw(const ECCCIPHERBLOB* blob, uint32_t blobLen, uint8_t* raw,
                            uint32_t* length);

// Key record into the blob of the algorithm (SGD_RSA or SGD_SM2) and private flag: RSAPUBLIC-,
// RSAPRIVATE-, ECCPUBLIC- or ECCPRIVATEKEYBLOB. The record's own type word is not consulted.
ULONG SkfKeyToBlob(const BlkAsymKeyTag* key, ULONG algorithm, uint32_t isPrivate, void* blob);
// The blob of the algorithm and private flag into a cleared key record.
ULONG SkfBlobToKey(const void* blob, ULONG algorithm, uint32_t isPrivate, BlkAsymKeyTag* key);
