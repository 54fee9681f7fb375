#pragma once
// Blinding factors for RSA private operations, kept per key (modulus and e) for the process.
//
// A fresh factor needs a modular inverse, which costs about as much as half of the private
// operation itself. So, as is usual, a key's factor pair (r^e, r^-1) is drawn once and then
// squared for each later use, which gives (r^2)^e and r^-2: every use is blinded with a value
// no earlier use had, and a fresh r is drawn after 32 uses and in a forked child. The
// Montgomery context of n stays with the pair for the check with e.

#include <cstdint>
#include <memory>

#include "KvMpKit.h"

struct KvRsaBlindingKey;

// What a private operation takes from the cache: its blinding pair and the context of n.
class CKvRsaBlinding {
public:
    CKvRsaBlinding();
    ~CKvRsaBlinding();
    CKvRsaBlinding(const CKvRsaBlinding&) = delete;
    CKvRsaBlinding& operator=(const CKvRsaBlinding&) = delete;

    // Takes the next pair for the key (n odd, e > 0): KV_OK, KV_ERR_RANDOM, KV_ERR_NO_MEMORY,
    // or KV_ERR_INVALID_DATA when no factor with an inverse was found.
    uint32_t Take(MpkInst* inst, const BIGNUM* n, const BIGNUM* e);

    const BIGNUM* Factor() const { return factor_; }    // r^e mod n
    const BIGNUM* Inverse() const { return inverse_; }  // r^-1 mod n
    const MpkMont* Mont() const;

private:
    std::shared_ptr<KvRsaBlindingKey> key_;
    BIGNUM* factor_;
    BIGNUM* inverse_;
};
