// Owning types for the OpenSSL objects of the SM2 code (single-party here, two-party in
// kit/ptx). Big numbers and points are cleared when released: most of them hold private keys,
// key shares, nonces or shared secrets.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>

#include "base/drav_c_ossl.h"

namespace gm {

using Bn = DravOssl<BIGNUM, BN_clear_free>;
// Made with BN_CTX_secure_new, so that its temporaries are cleared too.
using BnCtx = DravOssl<BN_CTX, BN_CTX_free>;
using Point = DravOssl<EC_POINT, EC_POINT_clear_free>;
using Group = DravOssl<EC_GROUP, EC_GROUP_free>;
using EcdsaSig = DravOssl<ECDSA_SIG, ECDSA_SIG_free>;

}  // namespace gm
