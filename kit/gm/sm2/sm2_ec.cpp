/*
 * Builds OpenSSL objects from the curve's hex constants. CreateSm2EllipticCurveGroup makes a new
 * group at each call and hands it over, while Order makes one number and shares it with all
 * callers.
 */
#include "gm/sm2/sm2_ec.h"

#include <mutex>

#include "gm/base/gm_openssl.h"

using namespace gm;

namespace {

Bn FromHex(const char* hex) {
    // A null bn makes BN_hex2bn allocate the number; it returns the count of digits parsed, 0 on
    // failure.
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
    // OpenSSL refuses coordinates that do not satisfy the curve equation, and the group keeps its
    // own copy of the generator, so g can be freed here.
    if (!g ||
        EC_POINT_set_affine_coordinates(group.get(), g.get(), gx.get(), gy.get(), ctx.get()) != 1 ||
        EC_GROUP_set_generator(group.get(), g.get(), n.get(), cofactor.get()) != 1) {
        return nullptr;
    }
    return group.release();
}

namespace gm::sm2 {

const BIGNUM* Order() {
    // Made under a lock; a failed attempt (no memory) is tried again by the next caller.
    static std::mutex lock;
    static BIGNUM* order = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (order == nullptr) {
        order = FromHex(SM2_CURVE_N).release();
    }
    return order;
}

}  // namespace gm::sm2
