// Byte-string big numbers: carries, borrows, residues, inverses and the random draw.
#include <gtest/gtest.h>

#include <vector>

#include "crypto/asym/KvBigNum.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Checks arithmetic on big-endian byte strings with explicit lengths against small results that
// can be worked by hand. Each test runs on a fresh instance, made in SetUp and freed in TearDown,
// which is handed to nearly every call. Results go to caller buffers, while the return value
// carries the carry, borrow, comparison or status, so the tests check both. The last tests also
// use BIGNUM objects, which the caller creates and must free.
class BigNumTest : public ::testing::Test {
protected:
    void SetUp() override { inst_ = MpkInstNew(512); }
    void TearDown() override { MpkInstFree(&inst_); }
    MpkInst* inst_ = nullptr;
};

TEST_F(BigNumTest, AddAndSubWrapAndReport) {
    const Bytes ffff = {0xFF, 0xFF}, one = {0x00, 0x01}, two = {0x00, 0x02};
    Bytes out(2);
    // 0xFFFF + 1 = 0x10000: the two output bytes keep 0x0000 and the lost top bit comes back as
    // the carry.
    EXPECT_EQ(mrBnAdd(inst_, ffff.data(), 2, one.data(), 2, out.data()), 1u);
    EXPECT_EQ(out, (Bytes{0x00, 0x00}));
    EXPECT_EQ(mrBnAdd(inst_, one.data(), 2, two.data(), 2, out.data()), 0u);
    EXPECT_EQ(out, (Bytes{0x00, 0x03}));
    // 1 - 2 wraps modulo 2^16 to 0xFFFF, and the return value 1 is the borrow.
    EXPECT_EQ(mrBnSub(inst_, one.data(), 2, two.data(), 2, out.data()), 1u);
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(mrBnSub(inst_, two.data(), 2, one.data(), 2, out.data()), 0u);
    EXPECT_EQ(out, (Bytes{0x00, 0x01}));
}

TEST_F(BigNumTest, ModularResults) {
    const Bytes three = {3}, five = {5}, seven = {7}, six = {6}, nine = {9};
    Bytes out(1, 0xAA);
    // 3 - 5 = -2, which is brought into range as 5 modulo 7.
    EXPECT_EQ(mrBnSubMod(inst_, three.data(), 1, five.data(), 1, seven.data(), 1, out.data()), 0u);
    EXPECT_EQ(out[0], 5);
    // 3 * 5 = 15 = 2 * 7 + 1, so 5 is the inverse of 3.
    EXPECT_EQ(mrBnInvMod(inst_, three.data(), 1, seven.data(), 1, out.data()), 0u);
    EXPECT_EQ(out[0], 5);
    // A marker value, to show that a failed inversion writes nothing: 6 and 9 share the factor 3.
    out[0] = 0xAA;
    EXPECT_EQ(mrBnInvMod(inst_, six.data(), 1, nine.data(), 1, out.data()), KV_BN_NO_INVERSE);
    EXPECT_EQ(out[0], 0xAA);  // untouched
    EXPECT_EQ(mrBnExpMod(inst_, three.data(), 1, five.data(), 1, seven.data(), 1, out.data()), 0u);
    EXPECT_EQ(out[0], 243 % 7);
    EXPECT_EQ(mrBnMulMod(inst_, six.data(), 1, five.data(), 1, seven.data(), 1, out.data()), 0u);
    EXPECT_EQ(out[0], 30 % 7);
}

TEST_F(BigNumTest, MulDivAndGcd) {
    const Bytes a = {0x01, 0x00}, b = {0x07}, x = {0x12, 0x34}, y = {0x56, 0x78};
    // The product needs the two input lengths added together; the quotient is as long as the
    // dividend and the remainder as long as the divisor.
    Bytes prod(4), q(2), r(1);
    EXPECT_EQ(mrBnMul(inst_, x.data(), 2, y.data(), 2, prod.data()), 0u);
    EXPECT_EQ(prod, (Bytes{0x06, 0x26, 0x00, 0x60}));
    // 256 = 36 * 7 + 4, and 36 is 0x24.
    EXPECT_EQ(mrBnDiv(inst_, a.data(), 2, b.data(), 1, q.data(), r.data()), 0u);
    EXPECT_EQ(q, (Bytes{0x00, 0x24}));
    EXPECT_EQ(r, (Bytes{0x04}));
    const Bytes g1 = {0x00, 0x0F}, g2 = {0x00, 0x1A};  // 15, 26
    Bytes cx(2), cy(2), g(2);
    EXPECT_EQ(mrBnGCD(inst_, g1.data(), g2.data(), 2, cx.data(), cy.data(), g.data()), 0u);
    EXPECT_EQ(g, (Bytes{0x00, 0x01}));
    // cx is the inverse of the first number modulo the second, and cy the reverse: 15 * 7 = 105 =
    // 4 * 26 + 1, and 26 * 11 = 286 = 19 * 15 + 1.
    EXPECT_EQ((15 * cx[1]) % 26, 1);
    EXPECT_EQ((26 * cy[1]) % 15, 1);
    const Bytes h = {0x00, 0x06};
    // 6 and 26 share the factor 2, so neither has an inverse modulo the other.
    EXPECT_EQ(mrBnGCD(inst_, h.data(), g2.data(), 2, cx.data(), cy.data(), g.data()),
              KV_BN_NO_INVERSE);
}

TEST_F(BigNumTest, CompareXorAndLengths) {
    const Bytes a = {0x00, 0x00, 0x80}, b = {0x7F};
    // Values are compared, not lengths: leading zeros do not count.
    EXPECT_EQ(mrBnCmp(inst_, a.data(), 3, b.data(), 1), 1u);
    EXPECT_EQ(mrBnCmp(inst_, b.data(), 1, a.data(), 3), static_cast<uint32_t>(-1));
    EXPECT_EQ(mrBnCmp(inst_, a.data(), 3, a.data() + 2, 1), 0u);
    Bytes out(3);
    // The shorter operand is aligned at the low end, so 0x7F meets 0x80 and the upper bytes pass
    // through.
    EXPECT_EQ(mrBnXor(inst_, a.data(), 3, b.data(), 1, out.data()), 0u);
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0xFF}));
    EXPECT_EQ(mrBnIsZero(a.data(), 2), 1u);
    EXPECT_EQ(mrBnIsZero(a.data(), 3), 0u);
    // An empty string counts as zero.
    EXPECT_EQ(mrBnIsZero(a.data(), 0), 1u);
    EXPECT_EQ(mrBnGetRealBitLen(inst_, a.data(), 3), 8u);
    BIGNUM* n = MpkNew();
    ASSERT_TRUE(Bin2Big(inst_, a.data(), 3, n));
    EXPECT_EQ(mrBnGetRealLen(inst_, n), 1u);
    EXPECT_EQ(mrBnGetRealLen(inst_, nullptr), 0u);
    Bytes low(1);
    Big2BinWithTruncation(inst_, n, 1, low.data());
    EXPECT_EQ(low[0], 0x80);
    BigFree(&n);
    EXPECT_EQ(n, nullptr);
}

TEST_F(BigNumTest, RandomBelowBound) {
    BIGNUM* max = MpkNew();
    BIGNUM* r = MpkNew();
    // The bound is exclusive, so with a bound of 1 the only possible draw is 0.
    ASSERT_TRUE(MpkSetWord(max, 1));
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(BigGetRand(inst_, max, r), 0u);
        EXPECT_EQ(MpkSign(r), 0);
    }
    ASSERT_TRUE(MpkSetWord(max, 1000));
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(BigGetRand(inst_, max, r), 0u);
        EXPECT_LT(MpkCompare(r, max), 0);
    }
    BigFree(&max);
    BigFree(&r);
}

}  // namespace
