/*
 * Checks the kit's big-number functions by running the same operands through OpenSSL's BN
 * functions, or against results small enough to work out by hand. Both sides use BIGNUM, so values
 * pass between them without conversion, and the Bn owner frees them even when a test ends early.
 * The fixture gives each test a fresh instance and a separate BN_CTX for the reference side.
 */
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "crypto/kit/KvMpKit.h"
#include "platform/base/KvResult.h"

namespace {

struct BnFree {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn New() {
    return Bn(MpkNew());
}

Bn Rand(int bits) {
    Bn b = New();
    BN_rand(b.get(), bits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    return b;
}

Bn Hex(const char* h) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, h);
    return Bn(b);
}

class KitNum : public testing::Test {
protected:
    void SetUp() override {
        inst_ = MpkInstNew(512);
        ref_ = BN_CTX_new();
        ASSERT_NE(nullptr, inst_);
    }
    void TearDown() override {
        MpkInstFree(&inst_);
        EXPECT_EQ(nullptr, inst_);
        BN_CTX_free(ref_);
    }
    MpkInst* inst_ = nullptr;
    BN_CTX* ref_ = nullptr;
};

TEST_F(KitNum, ArithmeticMatchesReferenceOnRandomOperands) {
    for (int round = 0; round < 40; ++round) {
        const int bits = 64 + 97 * round;  // up to 3,847 bits, odd sizes included
        // In round 0 that gives 64, 33, 29 and 18 bits. As dividend and base, a is thus normally
        // longer than the modulus, which makes reduction do real work.
        Bn a = Rand(bits), b = Rand(bits / 2 + 1), m = Rand(bits / 3 + 8), e = Rand(bits / 4 + 2);
        BN_set_bit(m.get(), 0);  // odd modulus, as the Montgomery forms need
        if (round % 3 == 0) {
            BN_set_negative(a.get(), 1);
        }
        Bn r = New(), q = New(), rem = New(), want = New(), want2 = New();

        // BN_div rounds toward zero, so the remainder takes the sign of a: -7 by 2 is -3 with
        // remainder -1.
        ASSERT_TRUE(MpkDivMod(inst_, a.get(), b.get(), q.get(), rem.get()));
        BN_div(want.get(), want2.get(), a.get(), b.get(), ref_);
        EXPECT_EQ(0, BN_cmp(q.get(), want.get()));
        EXPECT_EQ(0, BN_cmp(rem.get(), want2.get()));

        // Here the result must lie in 0 to m - 1 even for a negative a: -7 modulo 5 is 3.
        ASSERT_TRUE(MpkMod(inst_, a.get(), m.get(), r.get()));
        BN_nnmod(want.get(), a.get(), m.get(), ref_);
        EXPECT_EQ(0, BN_cmp(r.get(), want.get()));
        EXPECT_FALSE(BN_is_negative(r.get()));

        ASSERT_TRUE(MpkModSub(inst_, b.get(), a.get(), m.get(), r.get()));
        BN_mod_sub(want.get(), b.get(), a.get(), m.get(), ref_);
        EXPECT_EQ(0, BN_cmp(r.get(), want.get()));

        BN_set_negative(a.get(), 0);
        ASSERT_TRUE(MpkModExp(inst_, a.get(), e.get(), m.get(), r.get()));
        BN_mod_exp(want.get(), a.get(), e.get(), m.get(), ref_);
        EXPECT_EQ(0, BN_cmp(r.get(), want.get()));
        // The constant-time form agrees, also on a base above the modulus.
        MpkMont* mont = MpkMontNew(inst_, m.get());
        ASSERT_NE(nullptr, mont);
        ASSERT_TRUE(MpkModExpSecret(inst_, a.get(), e.get(), m.get(), mont, r.get()));
        EXPECT_EQ(0, BN_cmp(r.get(), want.get()));
        ASSERT_TRUE(MpkModExpSecret(inst_, a.get(), e.get(), m.get(), nullptr, r.get()));
        EXPECT_EQ(0, BN_cmp(r.get(), want.get()));

        // Montgomery round trip and product.
        Bn am = New(), bm = New();
        // Operands are reduced below m before they enter Montgomery form.
        ASSERT_TRUE(MpkMod(inst_, a.get(), m.get(), want.get()));
        ASSERT_TRUE(MpkToMont(inst_, mont, want.get(), am.get()));
        ASSERT_TRUE(MpkFromMont(inst_, mont, am.get(), r.get()));
        EXPECT_EQ(0, BN_cmp(r.get(), want.get()));
        ASSERT_TRUE(MpkMod(inst_, b.get(), m.get(), want2.get()));
        ASSERT_TRUE(MpkToMont(inst_, mont, want2.get(), bm.get()));
        // The product of two numbers in Montgomery form is again in that form, so one conversion
        // back, done in place, yields a x b mod m.
        ASSERT_TRUE(MpkMontMul(inst_, mont, am.get(), bm.get(), r.get()));
        ASSERT_TRUE(MpkFromMont(inst_, mont, r.get(), r.get()));
        BN_mod_mul(want.get(), a.get(), b.get(), m.get(), ref_);
        EXPECT_EQ(0, BN_cmp(r.get(), want.get()));
        MpkMontFree(&mont);

        // Inverse where it exists, refusal where it does not.
        Bn g = New();
        BN_gcd(g.get(), a.get(), m.get(), ref_);
        // m is odd but can still share a factor such as 3 with a, so either outcome can occur in a
        // round.
        if (BN_is_one(g.get())) {
            ASSERT_TRUE(MpkModInverse(inst_, a.get(), m.get(), r.get()));
            BN_mod_mul(want.get(), r.get(), a.get(), m.get(), ref_);
            EXPECT_TRUE(BN_is_one(want.get()));
        } else {
            EXPECT_FALSE(MpkModInverse(inst_, a.get(), m.get(), r.get()));
        }

        // Extended GCD: a x + m y = g.
        Bn x = New(), y = New(), gg = New();
        ASSERT_TRUE(MpkExtGcd(inst_, a.get(), m.get(), x.get(), y.get(), gg.get()));
        EXPECT_EQ(0, BN_cmp(gg.get(), g.get()));
        // The coefficients aren't unique, so they are tested through the identity rather than
        // against a reference pair; one may be negative, which the signed BN calls handle.
        BN_mul(want.get(), a.get(), x.get(), ref_);
        BN_mul(want2.get(), m.get(), y.get(), ref_);
        BN_add(want.get(), want.get(), want2.get());
        EXPECT_EQ(0, BN_cmp(want.get(), g.get()));
    }
}

TEST_F(KitNum, FailuresAreReportedNotCrashed) {
    // The strings are hex, so even is 16: usable for plain division but not for Montgomery
    // arithmetic, which needs an odd modulus.
    Bn a = Hex("1234"), zero = New(), r = New(), even = Hex("10");
    EXPECT_FALSE(MpkDivMod(inst_, a.get(), zero.get(), r.get(), nullptr));
    EXPECT_FALSE(MpkMod(inst_, a.get(), zero.get(), r.get()));
    EXPECT_FALSE(MpkModExp(inst_, a.get(), a.get(), zero.get(), r.get()));
    EXPECT_FALSE(MpkModExpSecret(inst_, a.get(), a.get(), even.get(), nullptr, r.get()));
    EXPECT_EQ(nullptr, MpkMontNew(inst_, even.get()));
    uint64_t rem = 0;
    EXPECT_FALSE(MpkDivWord(a.get(), 0, &rem));
    // 6 has no inverse modulo 9; 3 mod 7 is 5.
    Bn six = Hex("6"), nine = Hex("9"), three = Hex("3"), seven = Hex("7");
    EXPECT_FALSE(MpkModInverse(inst_, six.get(), nine.get(), r.get()));
    ASSERT_TRUE(MpkModInverse(inst_, three.get(), seven.get(), r.get()));
    EXPECT_TRUE(BN_is_word(r.get(), 5));
}

TEST_F(KitNum, WordsShiftsBitsAndXor) {
    Bn a = Hex("0100");
    uint64_t rem = 0;
    // 256 = 7 x 36 + 4, and 36 is 0x24; the multiplication and addition below undo the division,
    // and taking 257 away then leaves -1.
    ASSERT_TRUE(MpkDivWord(a.get(), 7, &rem));
    EXPECT_TRUE(BN_is_word(a.get(), 0x24));
    EXPECT_EQ(4u, rem);
    ASSERT_TRUE(MpkMulWord(a.get(), 7));
    ASSERT_TRUE(MpkAddWord(a.get(), 4));
    EXPECT_TRUE(BN_is_word(a.get(), 0x100));
    ASSERT_TRUE(MpkSubWord(a.get(), 0x101));
    EXPECT_EQ(-1, MpkSign(a.get()));
    MpkNegate(a.get());
    EXPECT_TRUE(MpkIsOne(a.get()));

    Bn r = New();
    // 1 shifted by 100 has 101 bits, with bit 100 the one set; a negative count shifts right.
    ASSERT_TRUE(MpkShift(a.get(), 100, r.get()));
    EXPECT_EQ(101u, MpkBits(r.get()));
    EXPECT_TRUE(MpkTestBit(r.get(), 100));
    EXPECT_FALSE(MpkTestBit(r.get(), 99));
    ASSERT_TRUE(MpkShift(r.get(), -100, r.get()));
    EXPECT_TRUE(BN_is_one(r.get()));

    Bn x = Hex("FF00FF"), y = Hex("0F0F");
    ASSERT_TRUE(MpkXor(x.get(), y.get(), r.get()));
    Bn want = Hex("FF0FF0");
    EXPECT_EQ(0, MpkCompare(r.get(), want.get()));
    Bn zero = New();
    // r still holds the earlier result, so this also shows that a zero result replaces it.
    ASSERT_TRUE(MpkXor(zero.get(), zero.get(), r.get()));
    EXPECT_EQ(0, MpkSign(r.get()));
}

TEST_F(KitNum, BytesAndHex) {
    const uint8_t in[5] = {0x00, 0x01, 0x02, 0x03, 0x04};
    Bn a = New();
    ASSERT_TRUE(MpkFromBytes(inst_, in, 5, a.get()));
    uint8_t out[6];
    // Bytes are big-endian: the leading zero disappears in the number, and six bytes of output get
    // two zeros in front of 01 02 03 04.
    ASSERT_TRUE(MpkToBytes(a.get(), out, 6));
    const uint8_t padded[6] = {0, 0, 1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(padded, out, 6));
    // Too short: the low bytes are kept and the caller is told.
    EXPECT_FALSE(MpkToBytes(a.get(), out, 2));
    EXPECT_EQ(0x03, out[0]);
    EXPECT_EQ(0x04, out[1]);

    std::vector<uint8_t> big(513, 0x55);
    // The instance was made with 512, and the limit falls exactly there: 512 bytes go in, 513
    // don't.
    EXPECT_FALSE(MpkFromBytes(inst_, big.data(), 513, a.get()));
    EXPECT_TRUE(MpkFromBytes(inst_, big.data(), 512, a.get()));

    ASSERT_TRUE(MpkFromHex(inst_, "00aBcD", a.get()));
    EXPECT_TRUE(BN_is_word(a.get(), 0xABCD));
    for (const char* bad : {"", "-12", "12 ", "0x12", "G1"}) {
        EXPECT_FALSE(MpkFromHex(inst_, bad, a.get())) << bad;
    }
    EXPECT_FALSE(MpkFromHex(inst_, nullptr, a.get()));
}

TEST_F(KitNum, RandomBelowIsBoundedAndCoversTheRange) {
    Bn bound = Hex("5");  // 3 bits: a draw of 5..7 must be rejected, never folded
    Bn r = New();
    int counts[5] = {};
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(KV_OK, MpkRandBelow(bound.get(), r.get()));
        ASSERT_LT(BN_get_word(r.get()), 5u);
        ++counts[BN_get_word(r.get())];
    }
    // 2000 draws give about 400 per value with a deviation near 18, so a fair draw practically
    // stays above 300. Folding 5..7 onto 0..2 would leave 3 and 4 with about 250 each and fail.
    for (int c : counts) {
        EXPECT_GT(c, 300);
    }
    Bn one = Hex("1");
    ASSERT_EQ(KV_OK, MpkRandBelow(one.get(), r.get()));
    EXPECT_TRUE(BN_is_zero(r.get()));
    Bn zero = New();
    EXPECT_EQ(KV_ERR_INVALID_PARAM, MpkRandBelow(zero.get(), r.get()));

    // With true the length must be exact, so the top bit has to be set; 7, 8 and 9 sit around a
    // byte boundary, and 521 is one bit past 65 bytes.
    for (uint32_t bits : {1u, 7u, 8u, 9u, 521u}) {
        ASSERT_EQ(KV_OK, MpkRandBits(bits, true, r.get()));
        EXPECT_EQ(bits, MpkBits(r.get()));
    }
    uint32_t w1 = 0, w2 = 0;
    ASSERT_EQ(KV_OK, MpkRandWord(&w1));
    ASSERT_EQ(KV_OK, MpkRandWord(&w2));
    EXPECT_NE(w1, w2);
}

TEST_F(KitNum, PrimesMatchReference) {
    Bn r = New(), c = New();
    // Small values, where the sieve primes themselves are answers.
    for (uint64_t start : {0u, 1u, 2u, 3u, 13u, 32748u, 32749u, 65520u}) {
        Bn s = New();
        BN_set_word(s.get(), start);
        ASSERT_EQ(KV_OK, MpkNextPrime(inst_, s.get(), r.get()));
        BN_copy(c.get(), s.get());
        // Stepping before testing makes the answer strictly greater than the start: 2 gives 3, 13
        // gives 17.
        do {
            BN_add_word(c.get(), 1);
        } while (BN_check_prime(c.get(), ref_, nullptr) != 1);
        EXPECT_EQ(0, BN_cmp(r.get(), c.get())) << start;
    }
    for (int bits : {64, 256, 1024}) {
        Bn s = Rand(bits);
        ASSERT_EQ(KV_OK, MpkNextPrime(inst_, s.get(), r.get()));
        EXPECT_EQ(1, BN_check_prime(r.get(), ref_, nullptr));
        EXPECT_GT(BN_cmp(r.get(), s.get()), 0);
        // No prime in between.
        BN_copy(c.get(), s.get());
        for (BN_add_word(c.get(), 1); BN_cmp(c.get(), r.get()) < 0; BN_add_word(c.get(), 1)) {
            ASSERT_EQ(0, MpkIsPrime(inst_, c.get()));
        }
        EXPECT_EQ(1, MpkIsPrime(inst_, r.get()));
    }
    // 7 x 13 x 19 passes the Fermat test for bases that share no factor with it, so a stronger
    // test is needed to reject it.
    Bn carmichael = Hex("6C1");  // 1729
    EXPECT_EQ(0, MpkIsPrime(inst_, carmichael.get()));
}

}  // namespace
