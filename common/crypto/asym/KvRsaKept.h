#pragma once
// What the process keeps of the RSA keys in use, by the key: its numbers loaded, the
// Montgomery contexts of n, p and q (each costs several microseconds to set up, more than the
// public operation's own work) and, for a private key, its blinding factors.
//
// A fresh blinding factor needs a modular inverse, which costs about as much as half of the
// private operation itself. So, as is usual, a key's factor pair (r^e, r^-1) is drawn once and
// then squared for each later use, which gives (r^2)^e and r^-2: every use is blinded with a
// value no earlier use had, and a fresh r is drawn after 32 uses and in a forked child.
//
// Public keys are found by n and e; private keys by a digest of e and their CRT numbers, so
// that a record whose private numbers changed never meets another key's contexts. The eight
// keys used last are kept; KvRsaKeptRelease forgets a key at once. Kept numbers are cleared
// when their key is forgotten.

#include <cstdint>
#include <memory>

#include "crypto/kit/KvMpKit.h"

struct KvRsaKeptKey;

// One key's kept state, held for the length of an operation.
class CKvRsaKept {
public:
    CKvRsaKept();
    ~CKvRsaKept();
    CKvRsaKept(const CKvRsaKept&) = delete;
    CKvRsaKept& operator=(const CKvRsaKept&) = delete;

    // The public key of n (k bytes) and e (eLen bytes): KV_OK; KV_ERR_INVALID_PARAM for an
    // even n or a zero e; KV_ERR_NO_MEMORY.
    uint32_t TakePublic(MpkInst* inst, const uint8_t* n, uint32_t k, const uint8_t* e,
                        uint32_t eLen);
    // The private key of e and the CRT numbers (k / 2 bytes each), with its next blinding pair:
    // KV_OK; KV_ERR_INVALID_PARAM for a zero or even prime or a zero e; KV_ERR_RANDOM;
    // KV_ERR_NO_MEMORY; KV_ERR_INVALID_DATA when no factor with an inverse was found.
    uint32_t TakePrivate(MpkInst* inst, uint32_t k, const uint8_t* e, uint32_t eLen,
                         const uint8_t* p, const uint8_t* q, const uint8_t* dp, const uint8_t* dq,
                         const uint8_t* qinv);

    const BIGNUM* N() const;
    const BIGNUM* E() const;
    const MpkMont* MontN() const;
    // m = c^d mod n by CRT for c below n (private keys).
    bool Exp(MpkInst* inst, const BIGNUM* c, BIGNUM* m) const;
    // c = c r^e mod n before the private exponent, and m = m r^-1 mod n after it, with the
    // pair that TakePrivate took.
    bool Blind(MpkInst* inst, BIGNUM* c) const;
    bool Unblind(MpkInst* inst, BIGNUM* m) const;

private:
    std::shared_ptr<KvRsaKeptKey> key_;
    // The pair, in Montgomery form of n: one Montgomery product applies each.
    BIGNUM* factor_ = nullptr;
    BIGNUM* inverse_ = nullptr;
};

// Forgets every key of the modulus n (k bytes).
void KvRsaKeptRelease(const uint8_t* n, uint32_t k);

// m = c^d mod n by CRT from the numbers p, q, dp, dq, qinv (c below n = p q): m1 = c^dp mod p,
// m2 = c^dq mod q, h = qinv (m1 - m2) mod p, m = m2 + h q. With the Montgomery contexts of p
// and q given, qinv is in Montgomery form of p; without (null), the contexts are made for the
// call and qinv is a plain number.
bool RsaCrtExp(MpkInst* inst, const BIGNUM* c, const BIGNUM* p, const BIGNUM* q, const BIGNUM* dp,
               const BIGNUM* dq, const BIGNUM* qinv, const MpkMont* montP, const MpkMont* montQ,
               BIGNUM* m);
