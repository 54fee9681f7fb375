/*
 * Checks the kit's curve arithmetic against OpenSSL's built-in groups, once for each curve in the
 * table. The fixture builds the kit curve from hex text and looks up the reference by nid, and
 * ExpectMultipleOfG compares points from the two by affine coordinates. The tests work largely
 * with points whose multiplier is known, so a sum or difference of points can be predicted by
 * arithmetic modulo the group order. Points and numbers are freed by hand, points before their
 * curve.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "crypto/kit/KvMpKit.h"
#include "platform/base/KvResult.h"

namespace {

// One curve as hex text for the kit, with the nid under which OpenSSL finds its own copy; a slip
// in the text therefore shows as a mismatch instead of reaching both sides.
struct CurveText {
    const char* name;
    int nid;
    const char *p, *a, *b, *gx, *gy, *n;
};

const CurveText kCurves[] = {
    {"SM2", NID_sm2, "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF",
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC",
     "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93",
     "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7",
     "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0",
     "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123"},
    {"P-256", NID_X9_62_prime256v1,
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF",
     "FFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFC",
     "5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B",
     "6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296",
     "4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5",
     "FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551"},
};

// Kit objects of one curve and an independent reference group for the same curve.
class KitCurve : public testing::TestWithParam<CurveText> {
protected:
    void SetUp() override {
        const CurveText& c = GetParam();
        inst_ = MpkInstNew(512);
        ASSERT_NE(nullptr, inst_);
        // x_, y_, k_ and j_ are scratch. ExpectMultipleOfG overwrites x_ and y_, so a test can't
        // keep values there across that call.
        for (BIGNUM** v : {&p_, &a_, &b_, &gx_, &gy_, &n_, &x_, &y_, &k_, &j_}) {
            *v = MpkNew();
        }
        ASSERT_TRUE(MpkFromHex(inst_, c.p, p_) && MpkFromHex(inst_, c.a, a_) &&
                    MpkFromHex(inst_, c.b, b_) && MpkFromHex(inst_, c.gx, gx_) &&
                    MpkFromHex(inst_, c.gy, gy_) && MpkFromHex(inst_, c.n, n_));
        curve_ = MpkCurveNew(inst_, p_, a_, b_, gx_, gy_, n_, nullptr);
        ASSERT_NE(nullptr, curve_);
        ref_ = EC_GROUP_new_by_curve_name(c.nid);
        ctx_ = BN_CTX_new();
        g_ = MpkPointNew(curve_);
        ASSERT_TRUE(MpkPointSet(curve_, g_, gx_, gy_));
    }
    void TearDown() override {
        // Undoes SetUp from the dependent objects down: point, curve, numbers, then the instance
        // the curve was made from.
        MpkPointFree(&g_);
        MpkCurveFree(&curve_);
        for (BIGNUM** v : {&p_, &a_, &b_, &gx_, &gy_, &n_, &x_, &y_, &k_, &j_}) {
            MpkFree(v);
        }
        MpkInstFree(&inst_);
        EC_GROUP_free(ref_);
        BN_CTX_free(ctx_);
    }

    // Expects pt, a point of `on` (the fixture's curve by default), to be k x G as the
    // reference computes it.
    void ExpectMultipleOfG(const BIGNUM* k, const MpkPoint* pt, const MpkCurve* on = nullptr) {
        // The ASSERTs here leave only this helper, and the calling test runs on. A multiplier that
        // is a multiple of n fails, because infinity has no affine coordinates.
        EC_POINT* want = EC_POINT_new(ref_);
        // The two null arguments drop the second term, leaving the generator multiple alone.
        ASSERT_EQ(1, EC_POINT_mul(ref_, want, k, nullptr, nullptr, ctx_));
        BIGNUM* wx = BN_new();
        BIGNUM* wy = BN_new();
        ASSERT_EQ(1, EC_POINT_get_affine_coordinates(ref_, want, wx, wy, ctx_));
        ASSERT_TRUE(MpkPointGet(on != nullptr ? on : curve_, pt, x_, y_));
        EXPECT_EQ(0, BN_cmp(wx, x_));
        EXPECT_EQ(0, BN_cmp(wy, y_));
        BN_free(wx);
        BN_free(wy);
        EC_POINT_free(want);
    }

    MpkInst* inst_ = nullptr;
    MpkCurve* curve_ = nullptr;
    MpkPoint* g_ = nullptr;
    BIGNUM *p_, *a_, *b_, *gx_, *gy_, *n_, *x_, *y_, *k_, *j_;
    EC_GROUP* ref_ = nullptr;
    BN_CTX* ctx_ = nullptr;
};

TEST_P(KitCurve, MultiplesMatchReference) {
    MpkPoint* r = MpkPointNew(curve_);
    MpkPoint* s = MpkPointNew(curve_);
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(KV_OK, MpkRandBelow(n_, k_));
        ASSERT_TRUE(MpkPointMulGen(curve_, k_, r));
        ExpectMultipleOfG(k_, r);
        // The generator route and the general route, given the generator as a point, must land on
        // the same point.
        ASSERT_TRUE(MpkPointMul(curve_, k_, g_, s));
        EXPECT_TRUE(MpkPointEqual(curve_, r, s));
    }
    // n x G is the point at infinity, which has no affine coordinates.
    ASSERT_TRUE(MpkPointMul(curve_, n_, g_, r));
    EXPECT_TRUE(MpkPointIsInfinity(curve_, r));
    EXPECT_FALSE(MpkPointGet(curve_, r, x_, y_));
    MpkPointFree(&r);
    MpkPointFree(&s);
}

TEST_P(KitCurve, SumsDifferencesAndDoubleMultiples) {
    MpkPoint* p = MpkPointNew(curve_);
    MpkPoint* q = MpkPointNew(curve_);
    MpkPoint* r = MpkPointNew(curve_);
    MpkPoint* s = MpkPointNew(curve_);
    BIGNUM* sum = MpkNew();
    ASSERT_EQ(KV_OK, MpkRandBelow(n_, k_));
    ASSERT_EQ(KV_OK, MpkRandBelow(n_, j_));
    ASSERT_TRUE(MpkPointMulGen(curve_, k_, p));
    ASSERT_TRUE(MpkPointMulGen(curve_, j_, q));

    ASSERT_TRUE(MpkPointAdd(curve_, p, q, r));
    ASSERT_TRUE(MpkModAdd(inst_, k_, j_, n_, sum));
    ExpectMultipleOfG(sum, r);

    ASSERT_TRUE(MpkPointSub(curve_, p, q, r));
    // The difference wraps into the range below n: with k = 3 and j = 5 it is n - 2.
    ASSERT_TRUE(MpkModSub(inst_, k_, j_, n_, sum));
    ExpectMultipleOfG(sum, r);
    // Subtracting a point from itself is a case the ordinary addition formula can't handle, and it
    // must give infinity.
    ASSERT_TRUE(MpkPointSub(curve_, p, p, r));
    EXPECT_TRUE(MpkPointIsInfinity(curve_, r));

    // k x G + j x Q with Q = j x G gives (k + j^2) x G, by both double-multiple forms.
    ASSERT_TRUE(MpkPointMulGen2(curve_, k_, j_, q, r));
    ASSERT_TRUE(MpkPointMul2(curve_, k_, g_, j_, q, s));
    EXPECT_TRUE(MpkPointEqual(curve_, r, s));
    // sum becomes j^2 mod n and then takes k on top, written over its own operand.
    ASSERT_TRUE(MpkModMul(inst_, j_, j_, n_, sum));
    ASSERT_TRUE(MpkModAdd(inst_, sum, k_, n_, sum));
    ExpectMultipleOfG(sum, r);

    ASSERT_TRUE(MpkPointCopy(r, s));
    EXPECT_TRUE(MpkPointEqual(curve_, r, s));
    EXPECT_TRUE(MpkPointIsOnCurve(curve_, s));
    ASSERT_TRUE(MpkPointSetInfinity(curve_, s));
    EXPECT_TRUE(MpkPointIsInfinity(curve_, s));
    MpkFree(&sum);
    for (MpkPoint** pt : {&p, &q, &r, &s}) {
        MpkPointFree(pt);
    }
}

TEST_P(KitCurve, PointsOffTheCurveAreRefused) {
    MpkPoint* pt = MpkPointNew(curve_);
    // For one x the curve holds just y and p - y, so gy + 1 lies off it.
    ASSERT_TRUE(MpkCopy(gy_, y_));
    ASSERT_TRUE(MpkAddWord(y_, 1));
    EXPECT_FALSE(MpkPointSet(curve_, pt, gx_, y_));
    EXPECT_TRUE(MpkPointIsInfinity(curve_, pt));  // left as it was
    MpkPointFree(&pt);
}

TEST_P(KitCurve, CurveWithAnotherGeneratorUsesGenericArithmetic) {
    // G' = 2G makes parameters no named curve has; k x G' must equal 2k x G.
    MpkPoint* g2 = MpkPointNew(curve_);
    BIGNUM* two = MpkNew();
    ASSERT_TRUE(MpkSetWord(two, 2));
    ASSERT_TRUE(MpkPointMul(curve_, two, g_, g2));
    BIGNUM* g2x = MpkNew();
    BIGNUM* g2y = MpkNew();
    ASSERT_TRUE(MpkPointGet(curve_, g2, g2x, g2y));
    // n stays valid for the new generator: it is an odd prime, so doubling G gives a point of the
    // same order.
    MpkCurve* other = MpkCurveNew(inst_, p_, a_, b_, g2x, g2y, n_, nullptr);
    ASSERT_NE(nullptr, other);
    MpkPoint* r = MpkPointNew(other);
    ASSERT_EQ(KV_OK, MpkRandBelow(n_, k_));
    ASSERT_TRUE(MpkPointMulGen(other, k_, r));
    ASSERT_TRUE(MpkModMul(inst_, k_, two, n_, j_));
    ASSERT_TRUE(MpkPointGet(other, r, x_, y_));
    MpkPoint* back = MpkPointNew(curve_);
    // r belongs to the other curve object, so its coordinates are carried over; both curves share
    // the same equation, so they are accepted here.
    ASSERT_TRUE(MpkPointSet(curve_, back, x_, y_));
    MpkPoint* want = MpkPointNew(curve_);
    ASSERT_TRUE(MpkPointMulGen(curve_, j_, want));
    EXPECT_TRUE(MpkPointEqual(curve_, back, want));

    // Without a generator: multiples of a given point still work, k x G does not.
    MpkCurve* bare = MpkCurveNew(inst_, p_, a_, b_, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, bare);
    MpkPoint* bg = MpkPointNew(bare);
    MpkPoint* br = MpkPointNew(bare);
    ASSERT_TRUE(MpkPointSet(bare, bg, gx_, gy_));
    EXPECT_FALSE(MpkPointMulGen(bare, k_, br));
    ASSERT_TRUE(MpkPointMul(bare, k_, bg, br));
    // br was made on bare, so its coordinates are read through bare.
    ExpectMultipleOfG(k_, br, bare);

    for (MpkPoint** pt : {&g2, &r, &back, &want}) {
        MpkPointFree(pt);
    }
    MpkPointFree(&bg);
    MpkPointFree(&br);
    MpkCurveFree(&other);
    MpkCurveFree(&bare);
    MpkFree(&two);
    MpkFree(&g2x);
    MpkFree(&g2y);
}

TEST_P(KitCurve, BadParametersGiveNoCurve) {
    BIGNUM* even = MpkNew();
    ASSERT_TRUE(MpkSetWord(even, 1000));
    EXPECT_EQ(nullptr, MpkCurveNew(inst_, even, a_, b_, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(nullptr, MpkCurveNew(inst_, p_, a_, nullptr, nullptr, nullptr, nullptr, nullptr));
    // A generator off the curve, or only part of the generator.
    EXPECT_EQ(nullptr, MpkCurveNew(inst_, p_, a_, b_, gx_, gx_, n_, nullptr));
    // Coordinates without the order are refused, while leaving out all three gives a usable curve,
    // as the bare one above shows.
    EXPECT_EQ(nullptr, MpkCurveNew(inst_, p_, a_, b_, gx_, gy_, nullptr, nullptr));
    MpkFree(&even);
}

INSTANTIATE_TEST_SUITE_P(Curves, KitCurve, testing::ValuesIn(kCurves),
                         [](const testing::TestParamInfo<CurveText>& info) {
                             // gtest allows only letters, digits and underscores in these names,
                             // so P-256 becomes P256. A curve other than SM2 gets that name
                             // whatever it is, and names must be unique, so a new row needs its
                             // own branch.
                             return std::string(info.param.name == std::string("SM2") ? "SM2"
                                                                                      : "P256");
                         });

}  // namespace
