/*
 * Converts keys, points, signatures and ciphertexts between the interface's blobs, where numbers
 * sit at the end of wide fields, and the packed forms used with the card. The RSA functions share
 * two copy helpers and one size rule; the SM2 functions use fixed offsets. Nothing is validated
 * here: lengths must be checked by the caller, as UnwrapSm2 does before calling Skf2CardCipherOf.
 */
#include "skf2/skf/keys/Skf2Blobs.h"

#include <cstddef>
#include <cstring>

namespace {

constexpr size_t kPoint = 32;
constexpr size_t kField = 64;
constexpr uint32_t kSm2Bits = 256;

// A number of `n` bytes between a blob field (right-aligned unless it fills the field) and a
// record field (left-aligned).
void FromBlob(const uint8_t* field, size_t fieldLen, size_t n, uint8_t* record) {
    // A 1024-bit modulus has n = 128 in a 256-byte field and is read from offset 128; a 2048-bit
    // one has n = 256 and is read from offset 0.
    memcpy(record, field + fieldLen - n, n);
}

void ToBlob(const uint8_t* record, size_t n, uint8_t* field, size_t fieldLen) {
    // Clearing the whole field first puts the zeros in front of a number shorter than the field.
    memset(field, 0, fieldLen);
    memcpy(field + fieldLen - n, record, n);
}

// The blob's Cipher field, which runs on behind the structure for CipherLen bytes.
const uint8_t* CipherBytes(const ECCCIPHERBLOB* blob) {
    return reinterpret_cast<const uint8_t*>(blob) + offsetof(ECCCIPHERBLOB, Cipher);
}

uint8_t* CipherBytes(ECCCIPHERBLOB* blob) {
    return reinterpret_cast<uint8_t*>(blob) + offsetof(ECCCIPHERBLOB, Cipher);
}

// Bytes of the modulus and of a CRT number for a bit length.
size_t ModulusBytes(uint32_t bits) {
    // Every value other than 2048 counts as 128 bytes, so an odd BitLen in a caller's blob cannot
    // make the copies larger than those of a 2048-bit key.
    return bits == 2048 ? 256 : 128;
}

}  // namespace

void Skf2RsaPublicFromBlob(const RSAPUBLICKEYBLOB& blob, CSP_RSA_PUBLIC_KEY* key) {
    // Numbers of 128 bytes fill only the start of their record fields; clearing first keeps the
    // rest zero.
    memset(key, 0, sizeof(*key));
    key->bits = blob.BitLen;
    FromBlob(blob.Modulus, sizeof(blob.Modulus), ModulusBytes(blob.BitLen), key->modulus);
    memcpy(key->publicExponent, blob.PublicExponent, sizeof(blob.PublicExponent));
}

// The size comes from the argument and key.bits is not read, so the caller must pass the size that
// matches the key.
void Skf2RsaPublicToBlob(const CSP_RSA_PUBLIC_KEY& key, uint32_t bits, RSAPUBLICKEYBLOB* blob) {
    memset(blob, 0, sizeof(*blob));
    blob->AlgID = SGD_RSA;
    blob->BitLen = bits;
    ToBlob(key.modulus, ModulusBytes(bits), blob->Modulus, sizeof(blob->Modulus));
    memcpy(blob->PublicExponent, key.publicExponent, sizeof(blob->PublicExponent));
}

void Skf2RsaPrivateFromBlob(const RSAPRIVATEKEYBLOB& blob, CSP_RSA_PRIVATE_KEY* key) {
    memset(key, 0, sizeof(*key));
    key->bits = blob.BitLen;
    const size_t n = ModulusBytes(blob.BitLen);
    // The primes, their exponents and the coefficient are half as long as the modulus: 128 bytes
    // for 2048 bits, 64 for 1024.
    const size_t half = n / 2;
    FromBlob(blob.Modulus, sizeof(blob.Modulus), n, key->modulus);
    memcpy(key->publicExponent, blob.PublicExponent, sizeof(blob.PublicExponent));
    FromBlob(blob.PrivateExponent, sizeof(blob.PrivateExponent), n, key->privateExponent);
    FromBlob(blob.Prime1, sizeof(blob.Prime1), half, key->prime1);
    FromBlob(blob.Prime2, sizeof(blob.Prime2), half, key->prime2);
    FromBlob(blob.Prime1Exponent, sizeof(blob.Prime1Exponent), half, key->exponent1);
    FromBlob(blob.Prime2Exponent, sizeof(blob.Prime2Exponent), half, key->exponent2);
    FromBlob(blob.Coefficient, sizeof(blob.Coefficient), half, key->coefficient);
}

void Skf2RsaPrivateToBlob(const CSP_RSA_PRIVATE_KEY& key, uint32_t bits, RSAPRIVATEKEYBLOB* blob) {
    memset(blob, 0, sizeof(*blob));
    blob->AlgID = SGD_RSA;
    blob->BitLen = bits;
    const size_t n = ModulusBytes(bits);
    const size_t half = n / 2;
    ToBlob(key.modulus, n, blob->Modulus, sizeof(blob->Modulus));
    memcpy(blob->PublicExponent, key.publicExponent, sizeof(blob->PublicExponent));
    ToBlob(key.privateExponent, n, blob->PrivateExponent, sizeof(blob->PrivateExponent));
    ToBlob(key.prime1, half, blob->Prime1, sizeof(blob->Prime1));
    ToBlob(key.prime2, half, blob->Prime2, sizeof(blob->Prime2));
    ToBlob(key.exponent1, half, blob->Prime1Exponent, sizeof(blob->Prime1Exponent));
    ToBlob(key.exponent2, half, blob->Prime2Exponent, sizeof(blob->Prime2Exponent));
    ToBlob(key.coefficient, half, blob->Coefficient, sizeof(blob->Coefficient));
}

void Skf2EccPoint(const ECCPUBLICKEYBLOB& blob, uint8_t xy[64]) {
    // Bytes 32 to 63 of each field hold the value; the 32 bytes in front are ignored, not checked
    // for zero.
    memcpy(xy, blob.XCoordinate + kField - kPoint, kPoint);
    memcpy(xy + kPoint, blob.YCoordinate + kField - kPoint, kPoint);
}

void Skf2EccPointToBlob(const uint8_t xy[64], ECCPUBLICKEYBLOB* blob) {
    memset(blob, 0, sizeof(*blob));
    blob->BitLen = kSm2Bits;
    memcpy(blob->XCoordinate + kField - kPoint, xy, kPoint);
    memcpy(blob->YCoordinate + kField - kPoint, xy + kPoint, kPoint);
}

void Skf2EccSignatureToBlob(const uint8_t rs[64], ECCSIGNATUREBLOB* blob) {
    memset(blob, 0, sizeof(*blob));
    memcpy(blob->r + kField - kPoint, rs, kPoint);
    memcpy(blob->s + kField - kPoint, rs + kPoint, kPoint);
}

void Skf2EccSignature(const ECCSIGNATUREBLOB& blob, uint8_t rs[64]) {
    memcpy(rs, blob.r + kField - kPoint, kPoint);
    memcpy(rs + kPoint, blob.s + kField - kPoint, kPoint);
}

void Skf2CardCipherOf(const ECCCIPHERBLOB& blob, uint8_t* card) {
    memcpy(card, blob.XCoordinate + kField - kPoint, kPoint);
    memcpy(card + kPoint, blob.YCoordinate + kField - kPoint, kPoint);
    // With CipherLen 16, for example, X takes bytes 0 to 31, Y 32 to 63, the cipher 64 to 79 and
    // the hash 80 to 111, 112 bytes in all. The card buffer must have room for that.
    memcpy(card + 2 * kPoint, CipherBytes(&blob), blob.CipherLen);
    memcpy(card + 2 * kPoint + blob.CipherLen, blob.HASH, sizeof(blob.HASH));
}

void Skf2CipherBlobOf(const uint8_t* card, size_t len, ECCCIPHERBLOB* blob) {
    // A ciphertext of 112 bytes gives 16. A len below 96 would wrap around to a huge unsigned
    // value, which is why the caller must guarantee the minimum.
    const size_t cipherLen = len - 3 * kPoint;
    // Only the part in front of Cipher is cleared, since the structure's declared size need not
    // match the room the caller has behind it.
    memset(blob, 0, offsetof(ECCCIPHERBLOB, Cipher));
    memcpy(blob->XCoordinate + kField - kPoint, card, kPoint);
    memcpy(blob->YCoordinate + kField - kPoint, card + kPoint, kPoint);
    memcpy(blob->HASH, card + len - kPoint, kPoint);
    blob->CipherLen = static_cast<ULONG>(cipherLen);
    memcpy(CipherBytes(blob), card + 2 * kPoint, cipherLen);
}
