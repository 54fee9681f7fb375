#pragma once
// The card's public-key cryptography and digests, computed with OpenSSL directly so that the
// simulation checks the host's own code independently. Keys are OpenSSL key objects held by
// an owning pointer; byte strings are big-endian as on the card.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "KvSimWire.h"

namespace KvSim {

struct BlkSimPkeyFreeTag {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using SimPkey = std::unique_ptr<EVP_PKEY, BlkSimPkeyFreeTag>;

constexpr uint32_t kRsaExponent = 65537;
constexpr size_t kSm2Coord = 32;

// The digest name of a hash code on the wire (1 SM3, 2 SHA-1, 3 SHA-256, 4 SHA-384, 5
// SHA-512); null for another code.
const char* HashOfCode(uint8_t code);
// Digests by OpenSSL name ("SHA1", "SHA256", "SM3", ...); empty for an unknown name.
Bytes Digest(const char* name, const Bytes& data);
Bytes HmacSha256(const Bytes& key, const Bytes& data);
// A block cipher by OpenSSL name ("SM4-ECB", "DES-EDE-ECB", "AES-128-CBC", ...) without
// padding; false for an unknown cipher, a wrong key or IV length, or a length that is not a
// multiple of the block.
bool Cipher(const char* name, const Bytes& key, const Bytes& iv, bool encrypt, const Bytes& in,
            Bytes* out);

// RSA.
SimPkey RsaGenerate(unsigned bits);
SimPkey RsaPublic(const Bytes& modulus, const Bytes& exponent);
// A private key from its parts (big-endian numbers): n, e, d, p, q, dp, dq, qinv.
SimPkey RsaPrivate(const Bytes (&parts)[8]);
Bytes RsaExponent(const EVP_PKEY* key);
// PKCS#1 v1.5 signature of a digest, with the DigestInfo of the named digest made by OpenSSL.
Bytes RsaSignDigest(EVP_PKEY* key, const char* md, const Bytes& digest);
bool RsaVerifyDigest(EVP_PKEY* key, const char* md, const Bytes& digest, const Bytes& sig);
Bytes RsaModulus(const EVP_PKEY* key);
size_t RsaSize(const EVP_PKEY* key);
// Raw operations on a block of the modulus size (no padding); false when the block is not
// below the modulus.
bool RsaRawPublic(EVP_PKEY* key, const Bytes& block, Bytes* out);
bool RsaRawPrivate(EVP_PKEY* key, const Bytes& block, Bytes* out);
// PKCS#1 block type 1 (00 01 FF.. 00 data) and type 2 (00 02 random non-zero.. 00 data).
Bytes PadType1(const Bytes& data, size_t size);
Bytes PadType2(const Bytes& data, size_t size);
// The data of a type-1 block, or false.
bool UnpadType1(const Bytes& block, Bytes* data);
bool UnpadType2(const Bytes& block, Bytes* data);
// DER DigestInfo of a SHA-1 digest.
Bytes Sha1DigestInfo(const Bytes& digest);

// SM2 on the curve of GM/T 0003.
SimPkey Sm2Generate();
// X then Y (64 bytes).
Bytes Sm2PublicXY(const EVP_PKEY* key);
SimPkey Sm2Public(const Bytes& xy);
SimPkey Sm2Private(const Bytes& d);
Bytes Sm2PrivateScalar(const EVP_PKEY* key);
// r then s (32 bytes each) over the digest as it is (no identity value).
Bytes Sm2SignDigest(EVP_PKEY* key, const Bytes& digest);
bool Sm2VerifyDigest(EVP_PKEY* key, const Bytes& digest, const Bytes& rs);
// The SM2 user-identity value Z of a public key, and SM3(Z || message).
Bytes Sm2Z(const Bytes& xy, const Bytes& id);
// GM/T 0003 encryption with SM3: C1 (X, Y), C3 (32) and C2 (as long as the message).
struct BlkSimSm2CipherTag {
    Bytes c1;  // 64 bytes
    Bytes c3;  // 32 bytes
    Bytes c2;
};
bool Sm2Encrypt(EVP_PKEY* key, const Bytes& message, BlkSimSm2CipherTag* out);
bool Sm2Decrypt(EVP_PKEY* key, const BlkSimSm2CipherTag& cipher, Bytes* message);

// Private keys in DER for the card's state, and back (RSA).
Bytes PrivateDer(const EVP_PKEY* key);
SimPkey FromPrivateDer(const Bytes& der);
SimPkey FromPem(const std::string& path);

// Big-endian number left-padded to width (cut from the left when longer).
Bytes FitLeft(const Bytes& value, size_t width);

}  // namespace KvSim
