#include "ptx/sm2/sm2_ec.h"

#include <algorithm>
#include <mutex>

using namespace ptx;

namespace {

Bn FromHex(const char* hex) {
    BIGNUM* bn = nullptr;
    return Bn(BN_hex2bn(&bn, hex) > 0 ? bn : nullptr);
}

}  // namespace

DRAV_EXPORT EC_GROUP* CreateSm2EllipticCurveGroup() {
    const Bn p = FromHex(SM2_CURVE_P);
    const Bn a = FromHex(SM2_CURVE_A);
    const Bn b = FromHex(SM2_CURVE_B);
    const Bn n = FromHex(SM2_CURVE_N);
    const Bn gx = FromHex(SM2_CURVE_GX);
    const Bn gy = FromHex(SM2_CURVE_GY);
    const Bn cofactor(BN_new());
    const BnCtx ctx(BN_CTX_new());
    if (!p || !a || !b || !n || !gx || !gy || !cofactor || !ctx ||
        BN_set_word(cofactor.get(), 1) != 1) {
        return nullptr;
    }
    Group group(EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get()));
    if (!group) {
        return nullptr;
    }
    const Point g(EC_POINT_new(group.get()));
    if (!g ||
        EC_POINT_set_affine_coordinates(group.get(), g.get(), gx.get(), gy.get(), ctx.get()) != 1 ||
        EC_GROUP_set_generator(group.get(), g.get(), n.get(), cofactor.get()) != 1) {
        return nullptr;
    }
    return group.release();
}

namespace ptx::sm2 {

const EC_GROUP* Group() {
    // Built under a lock and kept for the life of the process; a failed build (no memory) is
    // tried again by the next caller.
    static std::mutex lock;
    static EC_GROUP* shared = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (shared == nullptr) {
        shared = CreateSm2EllipticCurveGroup();
    }
    return shared;
}

const BIGNUM* Order() {
    const EC_GROUP* group = Group();
    return group != nullptr ? EC_GROUP_get0_order(group) : nullptr;
}

Work::Work() : group(Group()), n(Order()), ctx(BN_CTX_secure_new()) {}

bool ReadScalar(const uint8_t* bytes, BIGNUM* out) {
    return BN_bin2bn(bytes, kScalarSize, out) != nullptr;
}

bool InRange(const Work& w, const BIGNUM* x) {
    return !BN_is_zero(x) && !BN_is_negative(x) && BN_cmp(x, w.n) < 0;
}

bool ReadNonZeroScalar(const Work& w, const uint8_t* bytes, BIGNUM* out) {
    return ReadScalar(bytes, out) && InRange(w, out);
}

bool WriteScalar(const BIGNUM* x, uint8_t* out) {
    return BN_bn2binpad(x, out, kScalarSize) == static_cast<int>(kScalarSize);
}

bool ReadPoint(const Work& w, const uint8_t* bytes, EC_POINT* out) {
    const Bn x(BN_bin2bn(bytes + 1, kCoordinateSize, nullptr));
    const Bn y(BN_bin2bn(bytes + 1 + kCoordinateSize, kCoordinateSize, nullptr));
    // Coordinates are field elements: OpenSSL would take one of p or more modulo p, giving a
    // point a second encoding. Setting them checks that the point lies on the curve.
    const BIGNUM* p = EC_GROUP_get0_field(w.group);
    return x && y && BN_cmp(x.get(), p) < 0 && BN_cmp(y.get(), p) < 0 &&
           EC_POINT_set_affine_coordinates(w.group, out, x.get(), y.get(), w.ctx.get()) == 1;
}

bool WriteCoordinates(const Work& w, const EC_POINT* point, uint8_t* x, uint8_t* y) {
    const Bn bx = w.NewBn();
    const Bn by = w.NewBn();
    return bx && by && !EC_POINT_is_at_infinity(w.group, point) &&
           EC_POINT_get_affine_coordinates(w.group, point, bx.get(), by.get(), w.ctx.get()) == 1 &&
           WriteScalar(bx.get(), x) && WriteScalar(by.get(), y);
}

bool WritePoint(const Work& w, const EC_POINT* point, uint8_t* out) {
    uint8_t encoded[kPointSize];
    if (!WriteCoordinates(w, point, encoded + 1, encoded + 1 + kCoordinateSize)) {
        return false;
    }
    encoded[0] = 0x04;
    std::copy(encoded, encoded + kPointSize, out);
    return true;
}

bool InverseModOrder(const Work& w, BIGNUM* out, const BIGNUM* a) {
    // Fermat: a^(n - 2) mod n, by the constant-time exponentiation (n is prime).
    const Bn exponent(BN_dup(w.n));
    return exponent && BN_sub_word(exponent.get(), 2) == 1 &&
           BN_mod_exp_mont_consttime(out, a, exponent.get(), w.n, w.ctx.get(), nullptr) == 1;
}

}  // namespace ptx::sm2
