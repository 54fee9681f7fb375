#pragma once
// The SM2 ciphertext of GM/T 0009 in DER, SM2_Ciphertext_Structure:
//   SEQUENCE { C1x INTEGER, C1y INTEGER, C3 OCTET STRING (the SM3 hash), C2 OCTET STRING }
// parsed into an SM2CipherObj, and its compact record for the token service:
//   x of C1 (32 bytes, big-endian, right-aligned) | y of C1 (32) | C3 (32) |
//   u32 length L of C2 (host order) | C2 (L bytes).

#include <openssl/asn1.h>
#include <openssl/asn1t.h>

#include <cstdint>

#include "drav_export.h"

struct SM2CipherObj {
    ASN1_INTEGER* x;
    ASN1_INTEGER* y;
    ASN1_OCTET_STRING* hash;
    ASN1_OCTET_STRING* cipher;
};
typedef SM2CipherObj SM2_Ciphertext_Structure;
DECLARE_ASN1_FUNCTIONS(SM2_Ciphertext_Structure)

constexpr uint32_t SM2_CIPHER_RECORD_HEAD = 100;

// Parses DER bytes into a new object, which is stored through out in every case (empty after a
// failure; release it with SM2CipherObj_free): 0, DRAV_E_SM2_ENCODING when the bytes do not start
// a SEQUENCE, do not parse or go on after the structure, DRAV_E_MEMORY (out then null).
DRAV_EXPORT uint32_t SM2CipherObj_new(const unsigned char* der, uint64_t length,
                                      SM2CipherObj** out);

// Releases the object and its members; null is ignored; 0.
DRAV_EXPORT uint32_t SM2CipherObj_free(SM2CipherObj* object);

// A new compact record (allocated with malloc, 100 + L bytes and 4 more; the caller frees it with
// free) through out: 0, or DRAV_E_SM2_ENCODING with nothing handed out when a coordinate is not a
// number of at most 32 bytes or the hash is not 32 bytes; DRAV_E_MEMORY.
DRAV_EXPORT uint32_t i2a_SM2Cipher2ECCEncryptData(const SM2CipherObj* object, unsigned char** out);

// The DER SM2_Ciphertext_Structure of a compact record (C1's coordinates as minimal INTEGERs) by
// the output rule: a null out asks for the size; a capacity below it gives
// DRAV_E_BUFFER_TOO_SMALL with the size. DRAV_E_SM2_ENCODING when the record's L exceeds 2^31 - 1
// or the encoding fails; DRAV_E_MEMORY. The record must hold 100 + L bytes.
DRAV_EXPORT uint32_t a2d_SM2Cipher(const unsigned char* record, unsigned char* out,
                                   uint32_t* length);
