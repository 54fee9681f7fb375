#pragma once
// Multiprecision and curve kit: the arithmetic under the big-number layer, RSA, the elliptic
// curves and SM2, and the AES and SHA-1/SHA-2 block cores. Internal to the common library.
// Built on OpenSSL: BIGNUM with BN_CTX and BN_MONT_CTX, EC_GROUP/EC_POINT, EVP ciphers (AES-NI
// where the CPU has it) and the SHA block functions (SHA extensions where the CPU has them).
//
// What it offers:
//  - Instances (MpkInst): the scratch space of one operation or one curve context; numbers of
//    up to the instance's byte limit. Numbers (BIGNUM*) are made with MpkNew and freed (and
//    cleared) with MpkFree; they are not tied to an instance.
//  - Numbers and arithmetic: copy, small values, sign, shifts, bit length, compare, bit test,
//    XOR; add, subtract, multiply, division with remainder, word forms (incr/decr, multiply by
//    a word, divide by a word with remainder), modular add/subtract/multiply, exponentiation
//    (MpkModExpSecret is constant-time for private exponents), inverse, GCD and extended GCD,
//    Montgomery form (MpkMont: to and from the form, products in it).
//  - Random numbers and primes: uniform below a bound (rejection sampling), numbers of n bits,
//    random words, next prime, probable-prime test. Every random bit comes from the library's
//    random pool; a pool without kernel entropy makes them fail with KV_ERR_RANDOM.
//  - Byte and hexadecimal conversion (big-endian, right-aligned in a fixed length).
//  - Curves y^2 = x^3 + ax + b over GF(p) (MpkCurve) and their points (MpkPoint): set (checked
//    on the curve), get, infinity, add, subtract, scalar multiple (constant-time once the
//    curve has its generator and order), a x G, a x P + b x Q. A curve given with the
//    parameters of a curve that OpenSSL knows by name uses that curve's own implementation.
//  - AES in ECB or CBC: one block in place, or many blocks at once.
//  - SHA-1, SHA-256, SHA-384/512: init, process bytes, final (which re-initialises), and
//    direct access to the chaining words and the byte count.

#include <openssl/sha.h>
#include <openssl/ec.h>
#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

struct MpkInst;
struct MpkMont;
struct MpkCurve;
using MpkPoint = EC_POINT;

// ---- instances ----
// A fresh instance for numbers of up to maxBytes bytes; null when memory is short.
MpkInst* MpkInstNew(uint32_t maxBytes);
void MpkInstFree(MpkInst** inst);

// ---- numbers ----
BIGNUM* MpkNew();          // zero; null when memory is short
void MpkFree(BIGNUM** a);  // clears, frees and nulls; null is fine
bool MpkCopy(const BIGNUM* a, BIGNUM* r);
bool MpkSetWord(BIGNUM* r, uint64_t w);
int MpkSign(const BIGNUM* a);  // -1, 0, 1
bool MpkIsOne(const BIGNUM* a);
void MpkNegate(BIGNUM* a);
bool MpkShift(const BIGNUM* a, int32_t bits, BIGNUM* r);  // left for bits > 0, right below 0
uint32_t MpkBits(const BIGNUM* a);                        // bit length of |a|, 0 for zero
int MpkCompare(const BIGNUM* a, const BIGNUM* b);         // signed: -1, 0, 1
bool MpkTestBit(const BIGNUM* a, uint32_t bit);
bool MpkXor(const BIGNUM* a, const BIGNUM* b, BIGNUM* r);  // of the magnitudes

// ---- arithmetic (false on failure: memory, zero divisor, no inverse) ----
bool MpkAdd(const BIGNUM* a, const BIGNUM* b, BIGNUM* r);
bool MpkSub(const BIGNUM* a, const BIGNUM* b, BIGNUM* r);
bool MpkAddWord(BIGNUM* a, uint64_t w);
bool MpkSubWord(BIGNUM* a, uint64_t w);
bool MpkMulWord(BIGNUM* a, uint64_t w);
// a = a div w (truncated); *remainder = |a| mod w when given.
bool MpkDivWord(BIGNUM* a, uint64_t w, uint64_t* remainder);
bool MpkMul(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, BIGNUM* r);
// Truncated division: q (or null) and rem (or null), a = q x d + rem, rem with a's sign.
bool MpkDivMod(MpkInst* inst, const BIGNUM* a, const BIGNUM* d, BIGNUM* q, BIGNUM* rem);
// Non-negative residues modulo m (m > 0).
bool MpkMod(MpkInst* inst, const BIGNUM* a, const BIGNUM* m, BIGNUM* r);
bool MpkModAdd(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BIGNUM* r);
bool MpkModSub(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BIGNUM* r);
bool MpkModMul(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, const BIGNUM* m, BIGNUM* r);
// a^e mod m for public exponents.
bool MpkModExp(MpkInst* inst, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m, BIGNUM* r);
// The same with a Montgomery context of m kept by the caller (m odd), which saves setting one
// up per call.
bool MpkModExpMont(MpkInst* inst, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m,
                   const MpkMont* mont, BIGNUM* r);
// a^e mod m in constant time for private exponents; m must be odd. mont (or null) is a
// Montgomery context of m made by MpkMontNew, kept between calls with the same modulus.
bool MpkModExpSecret(MpkInst* inst, const BIGNUM* a, const BIGNUM* e, const BIGNUM* m,
                     const MpkMont* mont, BIGNUM* r);
// a^-1 mod m in [0, m); false when gcd(a, m) is not 1. Constant-time in a.
bool MpkModInverse(MpkInst* inst, const BIGNUM* a, const BIGNUM* m, BIGNUM* r);
bool MpkGcd(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, BIGNUM* g);
// Extended Euclid for a, b >= 0: a x + b y = g = gcd(a, b). Any of x, y, g may be null.
bool MpkExtGcd(MpkInst* inst, const BIGNUM* a, const BIGNUM* b, BIGNUM* x, BIGNUM* y, BIGNUM* g);

// Montgomery form modulo an odd m.
MpkMont* MpkMontNew(MpkInst* inst, const BIGNUM* m);
void MpkMontFree(MpkMont** mont);
bool MpkToMont(MpkInst* inst, const MpkMont* mont, const BIGNUM* a, BIGNUM* r);    // a R mod m
bool MpkFromMont(MpkInst* inst, const MpkMont* mont, const BIGNUM* a, BIGNUM* r);  // a / R
bool MpkMontMul(MpkInst* inst, const MpkMont* mont, const BIGNUM* a, const BIGNUM* b,
                BIGNUM* r);  // a b / R mod m

// ---- random numbers and primes (KV_OK, KV_ERR_RANDOM, KV_ERR_INVALID_PARAM,
// KV_ERR_NO_MEMORY) ----
// Uniform in [0, bound), bound > 0.
uint32_t MpkRandBelow(const BIGNUM* bound, BIGNUM* r);
// A number of at most `bits` bits; with topBit set it has exactly `bits` bits.
uint32_t MpkRandBits(uint32_t bits, bool topBit, BIGNUM* r);
uint32_t MpkRandWord(uint32_t* w);
// The smallest probable prime greater than a (a >= 0).
uint32_t MpkNextPrime(MpkInst* inst, const BIGNUM* a, BIGNUM* r);
// 1 for a probable prime, 0 for a composite or a number below 2, -1 on failure.
int MpkIsPrime(MpkInst* inst, const BIGNUM* a);

// ---- conversion ----
// Big-endian bytes; false when len exceeds the instance's limit or memory is short.
bool MpkFromBytes(const MpkInst* inst, const uint8_t* bytes, uint32_t len, BIGNUM* r);
// Writes the low len bytes of |a| right-aligned (zero-filled on the left); returns whether
// the whole number fitted.
bool MpkToBytes(const BIGNUM* a, uint8_t* out, uint32_t len);
// Hexadecimal digits only (either case, no sign); false for other text or beyond the limit.
bool MpkFromHex(const MpkInst* inst, const char* text, BIGNUM* r);

// ---- curves over GF(p) ----
// y^2 = x^3 + ax + b mod p. With gx, gy and n given (all three, cofactor h or null for 1)
// the curve gets its generator and order; null on bad parameters or short memory. The
// instance must outlive the curve.
MpkCurve* MpkCurveNew(MpkInst* inst, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                      const BIGNUM* gx, const BIGNUM* gy, const BIGNUM* n, const BIGNUM* h);
void MpkCurveFree(MpkCurve** curve);

MpkPoint* MpkPointNew(const MpkCurve* curve);  // the point at infinity
void MpkPointFree(MpkPoint** pt);
// Sets P = (x, y) when that point lies on the curve; false otherwise (P unchanged).
bool MpkPointSet(const MpkCurve* curve, MpkPoint* pt, const BIGNUM* x, const BIGNUM* y);
// Affine coordinates; false for the point at infinity. x or y may be null.
bool MpkPointGet(const MpkCurve* curve, const MpkPoint* pt, BIGNUM* x, BIGNUM* y);
bool MpkPointIsInfinity(const MpkCurve* curve, const MpkPoint* pt);
bool MpkPointSetInfinity(const MpkCurve* curve, MpkPoint* pt);
bool MpkPointIsOnCurve(const MpkCurve* curve, const MpkPoint* pt);
bool MpkPointEqual(const MpkCurve* curve, const MpkPoint* p, const MpkPoint* q);
bool MpkPointCopy(const MpkPoint* src, MpkPoint* dst);
bool MpkPointAdd(const MpkCurve* curve, const MpkPoint* p, const MpkPoint* q, MpkPoint* r);
bool MpkPointSub(const MpkCurve* curve, const MpkPoint* p, const MpkPoint* q, MpkPoint* r);
// r = k x P (k >= 0); constant-time when the curve has its generator and order.
bool MpkPointMul(const MpkCurve* curve, const BIGNUM* k, const MpkPoint* p, MpkPoint* r);
// r = k x G; the curve must have its generator.
bool MpkPointMulGen(const MpkCurve* curve, const BIGNUM* k, MpkPoint* r);
// r = a x P + b x Q, for public scalars (verification).
bool MpkPointMul2(const MpkCurve* curve, const BIGNUM* a, const MpkPoint* p, const BIGNUM* b,
                  const MpkPoint* q, MpkPoint* r);
// r = a x G + b x Q, for public scalars; the curve must have its generator.
bool MpkPointMulGen2(const MpkCurve* curve, const BIGNUM* a, const BIGNUM* b, const MpkPoint* q,
                     MpkPoint* r);

// ---- AES ----
constexpr int MPK_AES_ECB = 0;
constexpr int MPK_AES_CBC = 1;
constexpr uint32_t MPK_AES_BLOCK = 16;

struct MpkAes {
    EVP_CIPHER_CTX* enc;  // created on first use of each direction
    EVP_CIPHER_CTX* dec;
    const EVP_CIPHER* cipher;
    int mode;
    int lastDir;  // 1 encrypt, 0 decrypt, -1 none yet: CBC chaining follows across directions
    uint8_t key[32];
    uint8_t iv[MPK_AES_BLOCK];
    // With the CPU's AES instructions (rounds != 0) the EVP contexts stay unused: round keys
    // for encryption, and for decryption once it is first asked for.
    uint32_t rounds;
    int hasDecryptKeys;
    uint8_t roundKeys[2][MPK_AES_BLOCK * 15];
};

// mode MPK_AES_ECB or MPK_AES_CBC; key length 16, 24 or 32 (false otherwise); a null IV is
// all zeros. Call MpkAesEnd when done, also after a failure.
bool MpkAesInit(MpkAes* aes, int mode, const uint8_t* key, uint32_t keyLen, const uint8_t* iv);
// One block in place; in CBC the chaining value moves on.
bool MpkAesEncrypt(MpkAes* aes, uint8_t* block);
bool MpkAesDecrypt(MpkAes* aes, uint8_t* block);
// n whole blocks; in and out may be the same buffer (not partly overlapping).
bool MpkAesEncryptBlocks(MpkAes* aes, const uint8_t* in, uint8_t* out, size_t nBlocks);
bool MpkAesDecryptBlocks(MpkAes* aes, const uint8_t* in, uint8_t* out, size_t nBlocks);
// Frees the cipher contexts and clears the key and chaining value.
void MpkAesEnd(MpkAes* aes);

// ---- SHA-1 and SHA-2 ----
struct MpkSha1 {
    SHA_CTX c;
};
struct MpkSha256 {
    SHA256_CTX c;
};
struct MpkSha512 {  // SHA-384 and SHA-512
    SHA512_CTX c;
};

void MpkSha1Init(MpkSha1* s);
void MpkSha1Process(MpkSha1* s, const void* data, size_t len);
void MpkSha1Hash(MpkSha1* s, uint8_t* digest);  // 20 bytes, then re-initialises
void MpkSha1GetChain(const MpkSha1* s, uint32_t h[5], uint64_t* byteCount);
void MpkSha1SetChain(MpkSha1* s, const uint32_t h[5], uint64_t byteCount);  // empty buffer

void MpkSha256Init(MpkSha256* s);
void MpkSha256Process(MpkSha256* s, const void* data, size_t len);
void MpkSha256Hash(MpkSha256* s, uint8_t* digest);  // 32 bytes, then re-initialises
void MpkSha256GetChain(const MpkSha256* s, uint32_t h[8], uint64_t* byteCount);
void MpkSha256SetChain(MpkSha256* s, const uint32_t h[8], uint64_t byteCount);

void MpkSha384Init(MpkSha512* s);
void MpkSha512Init(MpkSha512* s);
void MpkSha512Process(MpkSha512* s, const void* data, size_t len);
// 48 or 64 bytes, then re-initialises for the same variant.
void MpkSha384Hash(MpkSha512* s, uint8_t* digest);
void MpkSha512Hash(MpkSha512* s, uint8_t* digest);
// The byte count is the low 64 bits of the 128-bit count.
void MpkSha512GetChain(const MpkSha512* s, uint64_t h[8], uint64_t* byteCount);
void MpkSha512SetChain(MpkSha512* s, const uint64_t h[8], uint64_t byteCount);
