// Curves over GF(p) and their points for the multiprecision kit.
#include <openssl/ec.h>
#include <openssl/err.h>

#include <new>

#include "crypto/kit/KvMpKit.h"
#include "crypto/kit/KvMpKitInst.h"

struct MpkCurve {
    EC_GROUP* group;
    BN_CTX* ctx;  // the instance's
    bool hasGenerator;
};

namespace {

// A group with the parameters of a curve OpenSSL knows by name gets that curve's own
// implementation (faster, and constant-time by construction); otherwise the one given.
EC_GROUP* PreferNamed(EC_GROUP* group, BN_CTX* ctx) {
    ERR_set_mark();
    // The check compares p, a, b, the generator, the order and the cofactor with the named
    // curve's; EC_GROUP_cmp cannot confirm it, as it refuses to compare points of groups with
    // different implementations.
    const int nid = EC_GROUP_check_named_curve(group, 0, ctx);
    EC_GROUP* named = nid > 0 ? EC_GROUP_new_by_curve_name(nid) : nullptr;
    ERR_pop_to_mark();
    if (named == nullptr) {
        EC_GROUP_free(named);
        return group;
    }
    EC_GROUP_free(group);
    return named;
}

EC_GROUP* BuildGroup(BN_CTX* ctx, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                     const BIGNUM* gx, const BIGNUM* gy, const BIGNUM* n, const BIGNUM* h) {
    EC_GROUP* group = EC_GROUP_new_curve_GFp(p, a, b, ctx);
    if (group == nullptr || gx == nullptr) {
        return group;
    }
    EC_POINT* g = EC_POINT_new(group);
    BIGNUM* one = BN_new();
    bool ok = g != nullptr && one != nullptr && BN_one(one) == 1 &&
              EC_POINT_set_affine_coordinates(group, g, gx, gy, ctx) == 1 &&
              EC_GROUP_set_generator(group, g, n, h != nullptr ? h : one) == 1;
    EC_POINT_free(g);
    BN_free(one);
    if (!ok) {
        EC_GROUP_free(group);
        return nullptr;
    }
    return PreferNamed(group, ctx);
}

}  // namespace

MpkCurve* MpkCurveNew(MpkInst* inst, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b,
                      const BIGNUM* gx, const BIGNUM* gy, const BIGNUM* n, const BIGNUM* h) {
    if (inst == nullptr || p == nullptr || a == nullptr || b == nullptr) {
        return nullptr;
    }
    const bool withGenerator = gx != nullptr || gy != nullptr || n != nullptr;
    if (withGenerator && (gx == nullptr || gy == nullptr || n == nullptr)) {
        return nullptr;
    }
    ERR_set_mark();
    EC_GROUP* group = BuildGroup(inst->ctx, p, a, b, gx, gy, n, h);
    ERR_pop_to_mark();
    if (group == nullptr) {
        return nullptr;
    }
    MpkCurve* curve = new (std::nothrow) MpkCurve{group, inst->ctx, withGenerator};
    if (curve == nullptr) {
        EC_GROUP_free(group);
    }
    return curve;
}

void MpkCurveFree(MpkCurve** curve) {
    if (curve == nullptr || *curve == nullptr) {
        return;
    }
    EC_GROUP_free((*curve)->group);
    delete *curve;
    *curve = nullptr;
}

MpkPoint* MpkPointNew(const MpkCurve* curve) {
    return EC_POINT_new(curve->group);
}

void MpkPointFree(MpkPoint** pt) {
    if (pt != nullptr) {
        EC_POINT_clear_free(*pt);
        *pt = nullptr;
    }
}

bool MpkPointSet(const MpkCurve* curve, MpkPoint* pt, const BIGNUM* x, const BIGNUM* y) {
    EC_POINT* tmp = EC_POINT_new(curve->group);
    ERR_set_mark();
    bool ok = tmp != nullptr &&
              EC_POINT_set_affine_coordinates(curve->group, tmp, x, y, curve->ctx) == 1 &&
              EC_POINT_copy(pt, tmp) == 1;
    ERR_pop_to_mark();
    EC_POINT_free(tmp);
    return ok;
}

bool MpkPointGet(const MpkCurve* curve, const MpkPoint* pt, BIGNUM* x, BIGNUM* y) {
    if (EC_POINT_is_at_infinity(curve->group, pt)) {
        return false;
    }
    return EC_POINT_get_affine_coordinates(curve->group, pt, x, y, curve->ctx) == 1;
}

bool MpkPointIsInfinity(const MpkCurve* curve, const MpkPoint* pt) {
    return EC_POINT_is_at_infinity(curve->group, pt) == 1;
}

bool MpkPointSetInfinity(const MpkCurve* curve, MpkPoint* pt) {
    return EC_POINT_set_to_infinity(curve->group, pt) == 1;
}

bool MpkPointIsOnCurve(const MpkCurve* curve, const MpkPoint* pt) {
    return EC_POINT_is_on_curve(curve->group, pt, curve->ctx) == 1;
}

bool MpkPointEqual(const MpkCurve* curve, const MpkPoint* p, const MpkPoint* q) {
    return EC_POINT_cmp(curve->group, p, q, curve->ctx) == 0;
}

bool MpkPointCopy(const MpkPoint* src, MpkPoint* dst) {
    return EC_POINT_copy(dst, src) == 1;
}

bool MpkPointAdd(const MpkCurve* curve, const MpkPoint* p, const MpkPoint* q, MpkPoint* r) {
    return EC_POINT_add(curve->group, r, p, q, curve->ctx) == 1;
}

bool MpkPointSub(const MpkCurve* curve, const MpkPoint* p, const MpkPoint* q, MpkPoint* r) {
    EC_POINT* negQ = EC_POINT_dup(q, curve->group);
    bool ok = negQ != nullptr && EC_POINT_invert(curve->group, negQ, curve->ctx) == 1 &&
              EC_POINT_add(curve->group, r, p, negQ, curve->ctx) == 1;
    EC_POINT_free(negQ);
    return ok;
}

bool MpkPointMul(const MpkCurve* curve, const BIGNUM* k, const MpkPoint* p, MpkPoint* r) {
    if (BN_is_negative(k)) {
        return false;
    }
    return EC_POINT_mul(curve->group, r, nullptr, p, k, curve->ctx) == 1;
}

bool MpkPointMulGen(const MpkCurve* curve, const BIGNUM* k, MpkPoint* r) {
    if (!curve->hasGenerator || BN_is_negative(k)) {
        return false;
    }
    return EC_POINT_mul(curve->group, r, k, nullptr, nullptr, curve->ctx) == 1;
}

bool MpkPointMul2(const MpkCurve* curve, const BIGNUM* a, const MpkPoint* p, const BIGNUM* b,
                  const MpkPoint* q, MpkPoint* r) {
    EC_POINT* ap = EC_POINT_new(curve->group);
    bool ok = ap != nullptr && EC_POINT_mul(curve->group, ap, nullptr, p, a, curve->ctx) == 1 &&
              EC_POINT_mul(curve->group, r, nullptr, q, b, curve->ctx) == 1 &&
              EC_POINT_add(curve->group, r, ap, r, curve->ctx) == 1;
    EC_POINT_free(ap);
    return ok;
}

bool MpkPointMulGen2(const MpkCurve* curve, const BIGNUM* a, const BIGNUM* b, const MpkPoint* q,
                     MpkPoint* r) {
    if (!curve->hasGenerator) {
        return false;
    }
    return EC_POINT_mul(curve->group, r, a, q, b, curve->ctx) == 1;
}
