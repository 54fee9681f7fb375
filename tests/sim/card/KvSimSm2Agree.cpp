#include "KvSimSm2Agree.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "KvSimPkCrypto.h"

namespace KvSim {

namespace {

constexpr int kW = 127;  // ceil(ceil(log2 n) / 2) - 1 for the 256-bit order of the curve

struct BlkEcFreeTag {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
template <typename T>
using EcOwn = std::unique_ptr<T, BlkEcFreeTag>;

EcOwn<BIGNUM> EcBn(const Bytes& v) {
    return EcOwn<BIGNUM>(BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr));
}

EcOwn<EC_POINT> Point(const EC_GROUP* group, const Bytes& xy, BN_CTX* ctx) {
    Bytes encoded = {0x04};
    encoded.insert(encoded.end(), xy.begin(), xy.end());
    EcOwn<EC_POINT> p(EC_POINT_new(group));
    if (p == nullptr || xy.size() != 2 * kSm2Coord ||
        EC_POINT_oct2point(group, p.get(), encoded.data(), encoded.size(), ctx) != 1) {
        return nullptr;
    }
    return p;
}

// 2^w + (x mod 2^w) of a point's X.
EcOwn<BIGNUM> XBar(const Bytes& xy) {
    EcOwn<BIGNUM> x = EcBn(Bytes(xy.begin(), xy.begin() + kSm2Coord));
    if (x == nullptr || BN_mask_bits(x.get(), kW) != 1 || BN_set_bit(x.get(), kW) != 1) {
        return nullptr;
    }
    return x;
}

}  // namespace

Bytes Sm3Kdf(const Bytes& z, size_t length) {
    Bytes out;
    for (uint32_t counter = 1; out.size() < length; ++counter) {
        Bytes block = z;
        block.insert(block.end(),
                     {static_cast<uint8_t>(counter >> 24), static_cast<uint8_t>(counter >> 16),
                      static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)});
        const Bytes h = Digest("SM3", block);
        out.insert(out.end(), h.begin(), h.end());
    }
    out.resize(length);
    return out;
}

bool Sm2AgreeKey(const Bytes& d, const Bytes& r, const Bytes& ownR, const Bytes& peerP,
                 const Bytes& peerR, const Bytes& zInitiator, const Bytes& zResponder,
                 size_t length, Bytes* key) {
    EcOwn<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    EcOwn<BN_CTX> ctx(BN_CTX_new());
    if (group == nullptr || ctx == nullptr || ownR.size() != 2 * kSm2Coord) {
        return false;
    }
    const BIGNUM* n = EC_GROUP_get0_order(group.get());
    EcOwn<EC_POINT> p = Point(group.get(), peerP, ctx.get());
    EcOwn<EC_POINT> rPeer = Point(group.get(), peerR, ctx.get());
    EcOwn<BIGNUM> dn = EcBn(d);
    EcOwn<BIGNUM> rn = EcBn(r);
    EcOwn<BIGNUM> xOwn = XBar(ownR);
    EcOwn<BIGNUM> xPeer = rPeer != nullptr ? XBar(peerR) : nullptr;
    EcOwn<BIGNUM> t(BN_new());
    EcOwn<EC_POINT> sum(EC_POINT_new(group.get()));
    EcOwn<EC_POINT> v(EC_POINT_new(group.get()));
    uint8_t encoded[1 + 2 * kSm2Coord];
    // t = d + x̄(own R)·r mod n; V = t·(P + x̄(peer R)·R).
    if (p == nullptr || rPeer == nullptr || dn == nullptr || rn == nullptr || xOwn == nullptr ||
        xPeer == nullptr || t == nullptr || sum == nullptr || v == nullptr ||
        BN_mod_mul(t.get(), xOwn.get(), rn.get(), n, ctx.get()) != 1 ||
        BN_mod_add(t.get(), t.get(), dn.get(), n, ctx.get()) != 1 ||
        EC_POINT_mul(group.get(), sum.get(), nullptr, rPeer.get(), xPeer.get(), ctx.get()) != 1 ||
        EC_POINT_add(group.get(), sum.get(), sum.get(), p.get(), ctx.get()) != 1 ||
        EC_POINT_mul(group.get(), v.get(), nullptr, sum.get(), t.get(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), v.get()) == 1 ||
        EC_POINT_point2oct(group.get(), v.get(), POINT_CONVERSION_UNCOMPRESSED, encoded,
                           sizeof(encoded), ctx.get()) != sizeof(encoded)) {
        return false;
    }
    Bytes z(encoded + 1, encoded + sizeof(encoded));
    z.insert(z.end(), zInitiator.begin(), zInitiator.end());
    z.insert(z.end(), zResponder.begin(), zResponder.end());
    *key = Sm3Kdf(z, length);
    return true;
}

}  // namespace KvSim
