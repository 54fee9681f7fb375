#pragma once
// Between GM/T 0016's key structures and the card's forms.
//
// RSA (the blob rule): a 2048-bit key's numbers fill their blob fields; any other key's
// numbers (1024 bits in use) lie right-aligned in the blob and at the start of the driver's key
// record. The public exponent's four bytes are copied as they stand. Blobs the driver writes
// carry AlgID SGD_RSA and zeros in front of the numbers.
//
// SM2 (the point rule): every 32-byte value lies in the last 32 bytes of its 64-byte field;
// BitLen is not read. Blobs the driver writes carry BitLen 256 and zeros in front of the values.
// The card's ciphertext is X || Y || C2 || C3, the blob's fields in another order.

#include <cstddef>
#include <cstdint>

#include "skf2/card/Skf2RsaKey.h"
#include "gmt0016/gmt0016.h"

void Skf2RsaPublicFromBlob(const RSAPUBLICKEYBLOB& blob, CSP_RSA_PUBLIC_KEY* key);
void Skf2RsaPublicToBlob(const CSP_RSA_PUBLIC_KEY& key, uint32_t bits, RSAPUBLICKEYBLOB* blob);
void Skf2RsaPrivateFromBlob(const RSAPRIVATEKEYBLOB& blob, CSP_RSA_PRIVATE_KEY* key);
void Skf2RsaPrivateToBlob(const CSP_RSA_PRIVATE_KEY& key, uint32_t bits, RSAPRIVATEKEYBLOB* blob);

// X || Y of a public key blob, and a blob from X || Y.
void Skf2EccPoint(const ECCPUBLICKEYBLOB& blob, uint8_t xy[64]);
void Skf2EccPointToBlob(const uint8_t xy[64], ECCPUBLICKEYBLOB* blob);
void Skf2EccSignatureToBlob(const uint8_t rs[64], ECCSIGNATUREBLOB* blob);
void Skf2EccSignature(const ECCSIGNATUREBLOB& blob, uint8_t rs[64]);

// The card's ciphertext of a blob (CipherLen + 96 bytes into `card`).
void Skf2CardCipherOf(const ECCCIPHERBLOB& blob, uint8_t* card);
// A blob of the card's ciphertext of `len` bytes (at least 96); the blob holds len - 96 bytes
// of Cipher.
void Skf2CipherBlobOf(const uint8_t* card, size_t len, ECCCIPHERBLOB* blob);
