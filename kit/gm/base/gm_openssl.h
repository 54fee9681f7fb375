// Owning types for the OpenSSL objects of the SM2 code (single-party here, two-party in
// kit/ptx). Big numbers and points are cleared when released: most of them hold private keys,
// key shares, nonces or shared secrets.
#pragma once

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>

#include <cstdint>
#include <memory>

namespace gm {

struct BnClearFree {
    void operator()(BIGNUM* bn) const { BN_clear_free(bn); }
};
struct BnCtxFree {
    void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct PointClearFree {
    void operator()(EC_POINT* point) const { EC_POINT_clear_free(point); }
};
struct OpensslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
struct EcdsaSigFree {
    void operator()(ECDSA_SIG* sig) const { ECDSA_SIG_free(sig); }
};
struct GroupFree {
    void operator()(EC_GROUP* group) const { EC_GROUP_free(group); }
};

using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
// Made with BN_CTX_secure_new, so that its temporaries are cleared too.
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointClearFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;
// Bytes OpenSSL allocated (an i2d encoding made with a null output pointer).
using OpensslBytes = std::unique_ptr<uint8_t, OpensslFree>;

}  // namespace gm
