#pragma once
// RSA: raw public and private operations (the private one by the Chinese remainder theorem),
// key generation with e = 65537, key completion from two primes, PKCS#1 v1.5 signature and
// encryption blocks, and PSS with MGF1. Numbers are big-endian byte strings of fixed length;
// moduli of 128, 256 and 512 bytes are handled by the front end.
//
// Raw operations refuse an input that is not below the modulus (KV_ERR_INVALID_DATA), so
// that a value is never silently reduced. Every prime and every padding byte comes from the
// random pool.

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvResult.h"
#include "crypto/kit/KvMpKit.h"

constexpr uint32_t KV_RSA_PUBLIC_EXPONENT = 65537;
constexpr uint32_t KV_RSA_MAX_EXP_LEN = 4;
constexpr uint32_t KV_RSA_MIN_PAD = 8;  // filler bytes a PKCS#1 v1.5 block carries at least

// Private-key block (key generation's output, the key argument of the block-based kit
// functions), numbers little-endian: type 7, version 2, u16 0, u32 0x1234, u64 magic "RSA2",
// u64 modulus bits, u64 e, then n (bits/8), p, q, dp, dq, qinv (bits/16 each), d (bits/8).
constexpr uint8_t KV_RSA_BLOCK_TYPE = 7;
constexpr uint8_t KV_RSA_BLOCK_VERSION = 2;
constexpr uint32_t KV_RSA_BLOCK_ALG = 0x1234;
constexpr uint64_t KV_RSA_BLOCK_MAGIC = 0x32415352;
constexpr uint32_t KV_RSA_BLOCK_HEADER = 32;

// Size of the private-key block of a modulus of `bits` bits.
inline uint32_t KvRsaBlockSize(uint32_t bits) {
    return KV_RSA_BLOCK_HEADER + 2 * (bits / 8) + 5 * (bits / 16);
}

// ---- front end: 0 on success, KV_ERR_INVALID_PARAM for null pointers, zero lengths and
// modulus lengths other than 128, 256, 512 ----

// output = input^e mod n (no padding); e is 1 to 4 big-endian bytes.
uint32_t KvRsaEnc(uint32_t k, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                  const uint8_t* input, uint8_t* output);
// The same operation under its other name.
uint32_t KvRsaPubKeyDec(uint32_t k, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                        const uint8_t* input, uint8_t* output);
// output = input^d mod n by CRT from p, q, dp, dq, qinv (k / 2 bytes each).
uint32_t KvRsaDec(uint32_t k, const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                  const uint8_t* dq, const uint8_t* qinv, const uint8_t* input, uint8_t* output);
// output = input^d mod n with a key record's CRT numbers; blinded and checked with the
// record's e whenever it carries one (every generated or imported key does).
uint32_t KvRsaPrivate(const BlkAsymKeyTag* key, const uint8_t* input, uint8_t* output);
// output = input^d mod n with the full exponent (n and d k bytes each).
uint32_t KvRsaDecD(uint32_t k, const uint8_t* n, const uint8_t* d, const uint8_t* input,
                   uint8_t* output);
// A new key of 1024, 2048 or 4096 bits: n and d (bits/8 bytes), p, q, dp, dq, qinv (bits/16)
// and e = 00 01 00 01. KV_ERR_RANDOM when the pool has no entropy, KV_ERR_KEYGEN_FAILED when
// generation fails otherwise.
uint32_t KvRsaGen(int32_t bits, uint8_t* n, uint8_t* e, uint8_t* d, uint8_t* p, uint8_t* q,
                  uint8_t* dp, uint8_t* dq, uint8_t* qinv);
// A full key record from two primes of k / 2 bytes each (k at most 512); KV_ERR_INVALID_DATA
// when a check fails (not prime, wrong size, p - 1 or q - 1 divisible by e, p = q, n of the
// wrong size, e not invertible).
uint32_t KvRsaPQGetKey(uint32_t e, const uint8_t* p, const uint8_t* q, uint32_t k,
                       BlkAsymKeyTag* out);
// Whether k is a modulus length the library handles (1024, 2048 or 4096 bits).
bool KvRsaIsModLen(uint32_t k);
// Hashes the message and builds the k-byte PKCS#1 v1.5 signature block with the DigestInfo
// of the hash; the digest is copied out when digestOut is given.
uint32_t KvRsaGenSignData(uint32_t k, uint32_t hashId, const uint8_t* msg, int32_t len,
                          uint8_t* output, uint8_t* digestOut);
// Hashes, builds the signature block and signs it with the record's private key.
uint32_t KvRsaSignMsg(const BlkAsymKeyTag* key, uint32_t hashId, const uint8_t* msg, int32_t len,
                      uint8_t* output, uint32_t* outputLen);
// Checks a PKCS#1 v1.5 signature: the block rebuilt from the expected bytes
// (00 01 FF.. 00 expected, at least 8 bytes FF) must equal sig^e mod n as a whole.
// 0 or KV_ERR_VERIFY_FAILED.
uint32_t KvRsaVerify(uint32_t k, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                     const uint8_t* expected, uint32_t expectedLen, const uint8_t* sig,
                     uint32_t sigLen);

// ---- PSS (RFC 8017 EMSA-PSS) with MGF1 over the same hash ----
constexpr int32_t KV_PSS_MGF1 = 1;
constexpr int32_t KV_PSS_SALT_HASH_LEN = -1;
constexpr int32_t KV_PSS_SALT_MAX = -2;

// Encodes the message into a k-byte block for the private operation.
uint32_t KvRsaPadding_PKCS1_PSS(const uint8_t* n, uint32_t k, uint32_t hashId, int32_t mgf,
                                int32_t saltLen, const uint8_t* msg, int32_t len, uint8_t* output);
// Checks a block (the public operation's result): 0 or KV_ERR_VERIFY_FAILED.
uint32_t KvRsaVerify_PKCS1_PSS(const uint8_t* n, uint32_t k, uint32_t hashId, int32_t mgf,
                               int32_t saltLen, const uint8_t* msg, int32_t len,
                               const uint8_t* encoded);
// MGF1: hash(seed || counter) for counter 0, 1, ... (4 big-endian bytes), cut to maskLen.
uint32_t PKCS1_MGF1(uint32_t hashId, const uint8_t* seed, int32_t seedLen, uint8_t* output,
                    uint32_t maskLen);

// ---- kit level: 1 for success, 0 for failure; the instance is the caller's ----
int mrRsaExpWithPubKey(MpkInst* inst, uint32_t e, const uint8_t* n, int32_t k, const uint8_t* input,
                       uint8_t* output);
int mrRsaExpWithPriKey(MpkInst* inst, uint32_t k, const uint8_t* p, const uint8_t* q,
                       const uint8_t* dp, const uint8_t* dq, const uint8_t* qinv,
                       const uint8_t* input, uint8_t* output);
// The same blinded with a fresh random r (the exponent sees c r^e, never c) and checked with e
// before the result leaves, since a fault in one CRT half would give away a factor of n.
// KV_OK; KV_ERR_INVALID_DATA for input not below n or a failed check; KV_ERR_RANDOM;
// KV_ERR_INVALID_PARAM for a bad key or e.
uint32_t RsaExpWithPriKeyBlinded(MpkInst* inst, uint32_t k, const uint8_t* e, uint32_t eLen,
                                 const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                                 const uint8_t* dq, const uint8_t* qinv, const uint8_t* input,
                                 uint8_t* output);
int mrRsaExpWithPriKeyD(MpkInst* inst, int32_t k, const uint8_t* d, const uint8_t* n,
                        const uint8_t* input, uint8_t* output);
// Writes a new key into a private-key block of KvRsaBlockSize(bits) bytes.
int mrRsaGenKeyPair(MpkInst* inst, int32_t bits, uint32_t e, uint8_t* block);
// The same with a result code: 0, KV_ERR_RANDOM when the pool has no entropy, else
// KV_ERR_KEYGEN_FAILED.
uint32_t RsaGenKeyPair(MpkInst* inst, int32_t bits, uint32_t e, uint8_t* block);
// Copies the numbers out of a block, big-endian; *k = bits / 8.
int mrParseRsaKeyStruct(const uint8_t* block, uint64_t* k, uint8_t* n, uint8_t* d, uint8_t* p,
                        uint8_t* q, uint8_t* dp, uint8_t* dq, uint8_t* qinv);
int mrRsaPQGetKey(MpkInst* inst, uint32_t e, const uint8_t* p, const uint8_t* q, uint32_t k,
                  uint8_t* n, uint8_t* d, uint8_t* dp, uint8_t* dq, uint8_t* qinv);
int mrRsaVerify(MpkInst* inst, uint64_t k, const uint8_t* n, uint32_t e, const uint8_t* expected,
                uint64_t expectedLen, const uint8_t* sig, uint64_t sigLen);
// PKCS#1 v1.5 signature of a digest with the block's key; hash selector 0 MD5, 1 SHA-1,
// 2 SHA-256. A null output reports k; a smaller capacity reports k and fails.
int mrRsaSign(MpkInst* inst, const uint8_t* block, int32_t hashSel, const uint8_t* digest,
              uint8_t* output, uint64_t* outputLen);
// PKCS#1 v1.5 encryption (block type 2) with the block's n and e; data at most k - 11 bytes;
// always reports k.
int mrRsaEncrypt(MpkInst* inst, const uint8_t* block, const uint8_t* data, uint64_t len,
                 uint8_t* output, uint64_t* outputLen);
// PKCS#1 v1.5 decryption of k bytes; the data is delivered by the output-buffer rule.
int mrRsaDecrypt(MpkInst* inst, const uint8_t* block, const uint8_t* input, uint64_t len,
                 uint8_t* output, uint64_t* outputLen);
