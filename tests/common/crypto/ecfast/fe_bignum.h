#pragma once
// Four-limb numbers to OpenSSL big numbers and back, for checking the curve arithmetic.

#include <openssl/bn.h>

#include <memory>

#include "crypto/asym/KvFp256.h"

struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

inline Bn ToBn(const KvFe256& a) {
    uint8_t be[32];
    kvfp::ToBytes(be, a);
    return Bn(BN_bin2bn(be, 32, nullptr));
}

// b must be below 2^256.
inline KvFe256 FromBn(const BIGNUM* b) {
    uint8_t be[32];
    BN_bn2binpad(b, be, 32);
    KvFe256 r;
    kvfp::FromBytes(r, be);
    return r;
}
