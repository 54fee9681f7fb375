// The SM2 curve's own arithmetic, and the Montgomery scalar arithmetic of orders below 2^256,
// against the kit's generic code, at the scalars where signed-window recoding and complete
// formulas have their edges.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <vector>

#include "crypto/asym/KvEcFast.h"
#include "crypto/asym/KvEcc.h"
#include "crypto/rand/KvRandPool.h"
#include "fe_bignum.h"

namespace {

using Bytes = std::vector<uint8_t>;

class EcFast : public ::testing::Test {
protected:
    void SetUp() override {
        const BlkEccCurveTag& sm2 = gs_pblkEccCurve[0];
        ASSERT_EQ(sm2.id, KV_ASYM_SM2);
        // Kind 2 keeps the parameters but makes a caller's curve: the kit does the work.
        BlkEccCurveTag generic = sm2;
        generic.id = 0;
        generic.kind = 2;
        ASSERT_EQ(KvEccInitWithCurve(&generic, &kit_), KV_OK);
        ASSERT_EQ(kit_->fast, nullptr);
        uint32_t rc = 0;
        fast_ = EccThreadCtx(KV_ASYM_SM2, &rc);
        ASSERT_NE(fast_, nullptr);
        ASSERT_NE(fast_->fast, nullptr);
        MpkToBytes(kit_->n, n_, 32);
        seven_[31] = 7;
        ASSERT_EQ(EccMulG(kit_, seven_.data(), base_.data()), KV_OK);
    }
    void TearDown() override { KvEccRelease(kit_); }

    // Scalars: small ones, ones next to n, n itself, and random ones.
    std::vector<Bytes> Scalars() {
        std::vector<Bytes> out;
        for (uint8_t v : {1, 2, 3, 15, 16, 17, 31, 32, 33}) {
            Bytes k(32, 0);
            k[31] = v;
            out.push_back(k);
        }
        // n - 6 makes the last addition of the variable-base window add a point to itself.
        for (uint8_t sub : {1, 2, 3, 4, 5, 6, 7, 8, 16, 17, 32, 33}) {
            Bytes k(n_, n_ + 32);
            k[31] = static_cast<uint8_t>(k[31] - sub);  // n's low byte is 0x23: no borrow
            out.push_back(k);
        }
        for (int i = 0; i < 16; ++i) {
            Bytes k(32);
            tinyRandBytes(k.data(), 32);
            k[0] &= 0x7F;
            out.push_back(k);
        }
        Bytes allOnesWindows(32, 0);
        for (int i = 0; i < 32; ++i) {
            allOnesWindows[i] = (i % 2) ? 0xEF : 0x7B;
        }
        out.push_back(allOnesWindows);
        // Single bits at and around the window edges (7 bits for G, 6 for other points).
        for (int bit : {5, 6, 7, 11, 12, 29, 30, 60, 64, 128, 250, 251, 252, 254, 255}) {
            Bytes k(32, 0);
            k[31 - bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
            out.push_back(k);
        }
        return out;
    }

    BlkEccCtxTag* kit_ = nullptr;
    BlkEccCtxTag* fast_ = nullptr;
    uint8_t n_[32];
    Bytes seven_ = Bytes(32, 0);
    Bytes base_ = Bytes(64);  // 7 G
};

TEST_F(EcFast, MultiplesMatchTheKit) {
    Bytes expect(64), got(64);
    const Bytes& seven = seven_;
    const Bytes& base = base_;
    for (const Bytes& k : Scalars()) {
        ASSERT_EQ(EccMulG(kit_, k.data(), expect.data()), KV_OK);
        ASSERT_EQ(EccMulG(fast_, k.data(), got.data()), KV_OK);
        EXPECT_EQ(got, expect);
        ASSERT_EQ(EccMul(kit_, k.data(), base.data(), expect.data()), KV_OK);
        ASSERT_EQ(EccMul(fast_, k.data(), base.data(), got.data()), KV_OK);
        EXPECT_EQ(got, expect);
        // Both orders; 7 G + (n - 1) 7 G is the point at infinity, which both refuse.
        for (int order = 0; order < 2; ++order) {
            const uint8_t* u1 = order == 0 ? k.data() : seven.data();
            const uint8_t* u2 = order == 0 ? seven.data() : k.data();
            const uint32_t rcKit = EccMulAdd(kit_, u1, u2, base.data(), expect.data());
            EXPECT_EQ(EccMulAdd(fast_, u1, u2, base.data(), got.data()), rcKit);
            if (rcKit == KV_OK) {
                EXPECT_EQ(got, expect);
            }
        }
    }
}

// The verification check of x modulo n without affine coordinates, next to the kit's affine
// x reduced modulo n: the true residue matches, its neighbours and the point at infinity do not.
TEST_F(EcFast, SumsXModuloTheOrder) {
    Bytes sum(64), x(32);
    const Bytes& seven = seven_;
    const Bytes& base = base_;
    for (const Bytes& k : Scalars()) {
        SCOPED_TRACE(testing::PrintToString(k));
        const uint32_t rcKit = EccMulAdd(kit_, k.data(), seven.data(), base.data(), sum.data());
        if (rcKit != KV_OK) {  // k = n - 7: infinity matches nothing
            for (BlkEccCtxTag* ctx : {fast_, kit_}) {
                EXPECT_EQ(EccMulAddCheckX(ctx, k.data(), seven.data(), base.data(), x.data()),
                          KV_ERR_VERIFY_FAILED);
            }
            continue;
        }
        ASSERT_EQ(EccScalarReduce(kit_, sum.data(), x.data()), KV_OK);
        Bytes one(32, 0), above(32), below(32);
        one[31] = 1;
        EccScalarOp(kit_, EnEccScalarOp::kAdd, x.data(), one.data(), above.data());
        EccScalarOp(kit_, EnEccScalarOp::kSub, x.data(), one.data(), below.data());
        for (BlkEccCtxTag* ctx : {fast_, kit_}) {
            EXPECT_EQ(EccMulAddCheckX(ctx, k.data(), seven.data(), base.data(), x.data()), KV_OK);
            EXPECT_EQ(EccMulAddCheckX(ctx, k.data(), seven.data(), base.data(), above.data()),
                      KV_ERR_VERIFY_FAILED);
            EXPECT_EQ(EccMulAddCheckX(ctx, k.data(), seven.data(), base.data(), below.data()),
                      KV_ERR_VERIFY_FAILED);
        }
    }
}

// A point whose x lies between n and p: its residue x - n matches, x itself is not a residue.
TEST_F(EcFast, SumsXAboveTheOrder) {
    BN_CTX* bnCtx = BN_CTX_new();
    const Bn p(BN_dup(kit_->p)), n(BN_dup(kit_->n)), b(BN_dup(kit_->b));
    Bn x(BN_dup(n.get())), y(BN_new()), rhs(BN_new()), t(BN_new());
    Bytes pt(64);
    bool found = false;
    // x^3 - 3x + b is a square for about every other x.
    for (int i = 0; i < 64 && !found; ++i) {
        BN_add_word(x.get(), 1);
        BN_mod_sqr(rhs.get(), x.get(), p.get(), bnCtx);
        BN_sub_word(rhs.get(), 3);
        BN_mod_mul(rhs.get(), rhs.get(), x.get(), p.get(), bnCtx);
        BN_mod_add(rhs.get(), rhs.get(), b.get(), p.get(), bnCtx);
        if (BN_mod_sqrt(y.get(), rhs.get(), p.get(), bnCtx) != nullptr) {
            BN_bn2binpad(x.get(), pt.data(), 32);
            BN_bn2binpad(y.get(), pt.data() + 32, 32);
            found = true;
        }
    }
    ASSERT_TRUE(found);
    ASSERT_EQ(PointCheck(fast_, pt.data()), KV_OK);
    Bytes zero(32, 0), one(32, 0), residue(32), xBytes(pt.begin(), pt.begin() + 32);
    one[31] = 1;
    BN_sub(t.get(), x.get(), n.get());
    BN_bn2binpad(t.get(), residue.data(), 32);
    for (BlkEccCtxTag* ctx : {fast_, kit_}) {
        // 0 G + 1 P = P.
        EXPECT_EQ(EccMulAddCheckX(ctx, zero.data(), one.data(), pt.data(), residue.data()), KV_OK);
        residue[31] ^= 1;
        EXPECT_EQ(EccMulAddCheckX(ctx, zero.data(), one.data(), pt.data(), residue.data()),
                  KV_ERR_VERIFY_FAILED);
        residue[31] ^= 1;
    }
    BN_CTX_free(bnCtx);
}

TEST_F(EcFast, InfinityIsReported) {
    Bytes zero(32, 0), n(n_, n_ + 32), pt(64), neg(64), out(64);
    EXPECT_NE(EccMulG(fast_, zero.data(), out.data()), KV_OK);
    EXPECT_NE(EccMulG(fast_, n.data(), out.data()), KV_OK);
    Bytes one(32, 0);
    one[31] = 1;
    ASSERT_EQ(EccMulG(fast_, one.data(), pt.data()), KV_OK);
    EXPECT_NE(EccMul(fast_, n.data(), pt.data(), out.data()), KV_OK);
    // P + (-P), and u1 G + u2 G with u1 + u2 = n.
    Bytes nm1(n_, n_ + 32);
    nm1[31] -= 1;
    ASSERT_EQ(EccMulG(fast_, nm1.data(), neg.data()), KV_OK);
    EXPECT_NE(EccPointAddBin(fast_, pt.data(), neg.data(), out.data()), KV_OK);
    EXPECT_NE(EccMulAdd(fast_, nm1.data(), one.data(), pt.data(), out.data()), KV_OK);
    // P + P doubles.
    Bytes two(32, 0), twoG(64);
    two[31] = 2;
    ASSERT_EQ(EccMulG(fast_, two.data(), twoG.data()), KV_OK);
    ASSERT_EQ(EccPointAddBin(fast_, pt.data(), pt.data(), out.data()), KV_OK);
    EXPECT_EQ(out, twoG);
}

TEST_F(EcFast, ScalarArithmeticModuloTheOrder) {
    kit_->hasOrderMont = false;  // the kit's numbers as the reference
    const std::vector<Bytes> scalars = Scalars();
    const Bytes& b = scalars.back();
    for (const Bytes& a : scalars) {
        Bytes inv(32), prod(32), sum(32), diff(32), e1(32), e2(32);
        ASSERT_EQ(EccScalarInv(fast_, a.data(), inv.data()), KV_OK);
        ASSERT_EQ(EccScalarOp(fast_, EnEccScalarOp::kMul, a.data(), inv.data(), prod.data()),
                  KV_OK);
        Bytes one(32, 0);
        one[31] = 1;
        EXPECT_EQ(prod, one);
        for (EnEccScalarOp op : {EnEccScalarOp::kAdd, EnEccScalarOp::kSub, EnEccScalarOp::kMul}) {
            ASSERT_EQ(EccScalarOp(fast_, op, a.data(), b.data(), e1.data()), KV_OK);
            ASSERT_EQ(EccScalarOp(kit_, op, a.data(), b.data(), e2.data()), KV_OK);
            EXPECT_EQ(e1, e2);
        }
    }
}

// Multiples of G made in batches (one shared inversion; groups of four or more in the AVX-512
// IFMA code where the processor has it) equal the kit's one by one, for batch sizes at both
// ends and the scalars at the edges of the 7-bit comb windows.
TEST_F(EcFast, BatchesOfMultiplesMatchTheKit) {
    std::vector<Bytes> scalars;
    for (const Bytes& k : Scalars()) {
        if (k != Bytes(32, 0)) {
            scalars.push_back(k);
        }
    }
    for (int bit : {6, 7, 13, 14, 251, 252, 253}) {
        Bytes k(32, 0);
        k[31 - bit / 8] = static_cast<uint8_t>(1u << (bit % 8));
        scalars.push_back(k);
        Bytes ones(32, 0);  // 2^(bit+1) - 1: a full window below a window edge
        for (int b = 0; b <= bit; ++b) {
            ones[31 - b / 8] |= static_cast<uint8_t>(1u << (b % 8));
        }
        scalars.push_back(ones);
    }
    for (uint32_t count : {1u, 2u, 31u, KV_EC_FAST_MAX_BATCH}) {
        SCOPED_TRACE(count);
        for (size_t start = 0; start + count <= scalars.size(); start += count) {
            Bytes k, points(2 * 32 * count);
            for (uint32_t i = 0; i < count; ++i) {
                k.insert(k.end(), scalars[start + i].begin(), scalars[start + i].end());
            }
            ASSERT_TRUE(KvEcFastMulGBatch(fast_->fast, k.data(), count, points.data()));
            for (uint32_t i = 0; i < count; ++i) {
                Bytes expect(64);
                ASSERT_EQ(EccMulG(kit_, scalars[start + i].data(), expect.data()), KV_OK);
                EXPECT_EQ(Bytes(points.begin() + 64 * i, points.begin() + 64 * (i + 1)), expect);
            }
        }
    }
    // Sizes outside [1, max], and a batch holding a multiple of n, are refused.
    Bytes k(32 * (KV_EC_FAST_MAX_BATCH + 1), 1), out(64 * (KV_EC_FAST_MAX_BATCH + 1));
    EXPECT_FALSE(KvEcFastMulGBatch(fast_->fast, k.data(), 0, out.data()));
    EXPECT_FALSE(KvEcFastMulGBatch(fast_->fast, k.data(), KV_EC_FAST_MAX_BATCH + 1, out.data()));
    std::memcpy(k.data() + 32, n_, 32);
    for (uint32_t count : {3u, 8u}) {  // the scalar code, and the vector code where there is one
        EXPECT_FALSE(KvEcFastMulGBatch(fast_->fast, k.data(), count, out.data()));
    }
}

// Multiples of points other than G (the signed 6-bit window over a table made by co-Z
// additions) equal the kit's for random points: at the scalars of Scalars(), at 0 (infinity,
// refused by both), at scalars not below n, and at scalars whose every window is the largest
// digit (32) or becomes the most negative one (33 = -31 with a carry).
TEST_F(EcFast, VariableBaseMatchesTheKit) {
    std::vector<Bytes> scalars = Scalars();
    scalars.push_back(Bytes(32, 0));
    scalars.push_back(Bytes(32, 0xFF));
    Bytes n(n_, n_ + 32), nPlus1 = n;
    nPlus1[31] += 1;  // n's low byte is 0x23: no carry
    scalars.push_back(n);
    scalars.push_back(nPlus1);
    for (int low : {5, 0}) {
        Bytes k(32, 0);
        for (int w = 0; 6 * w + 5 < 256; ++w) {
            for (int bit : {6 * w + 5, 6 * w + low}) {
                k[31 - bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
            }
        }
        scalars.push_back(k);
    }
    for (int i = 0; i < 4; ++i) {
        Bytes r(32), pt(64);
        tinyRandBytes(r.data(), 32);
        r[0] &= 0x7F;
        ASSERT_EQ(EccMulG(kit_, r.data(), pt.data()), KV_OK);
        for (const Bytes& k : scalars) {
            Bytes expect(64), got(64);
            const uint32_t rcKit = EccMul(kit_, k.data(), pt.data(), expect.data());
            EXPECT_EQ(EccMul(fast_, k.data(), pt.data(), got.data()), rcKit);
            if (rcKit == KV_OK) {
                EXPECT_EQ(got, expect);
            }
        }
    }
}

TEST_F(EcFast, CurveMembership) {
    Bytes one(32, 0), pt(64);
    one[31] = 1;
    ASSERT_EQ(EccMulG(fast_, one.data(), pt.data()), KV_OK);
    EXPECT_EQ(PointCheck(fast_, pt.data()), KV_OK);
    Bytes off = pt;
    off[63] ^= 1;
    EXPECT_EQ(PointCheck(fast_, off.data()), KV_ERR_INVALID_DATA);
    Bytes big(64, 0xFF);  // coordinates not below p
    EXPECT_EQ(PointCheck(fast_, big.data()), KV_ERR_INVALID_DATA);
    EXPECT_EQ(PointCheck(kit_, big.data()), KV_ERR_INVALID_DATA);
}

}  // namespace
