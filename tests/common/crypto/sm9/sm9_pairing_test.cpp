// The tower fields, the curve and twist arithmetic and the pairing, against OpenSSL's curve
// code for G1 and against the algebra (bilinearity, Frobenius eigenvalues, exponents
// evaluated the long way) elsewhere.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>
#include <memory>

#include "crypto/rand/KvRandPool.h"
#include "crypto/sm9/KvSm9Core.h"
#include "Sm9TestUtil.h"

namespace {

using namespace sm9test;
using namespace kvsm9;

// The field prime q, then the group order N, which is slightly smaller, and the coordinates of the
// G1 generator P1. All are big-endian hex, handed to OpenSSL as the independent reference.
const char* const kQ = "B640000002A3A6F1D603AB4FF58EC74521F2934B1A7AEEDBE56F9B27E351457D";
const char* const kOrderHex = "B640000002A3A6F1D603AB4FF58EC74449F2934B18EA8BEEE56EE19CD69ECF25";
const char* const kP1x = "93DE051D62BF718FF5ED0704487D01D6E1E4086909DC3280E8C4E4817C66DDDD";
const char* const kP1y = "21FE8DDA4F21E607631065125C395BBC1C1C00CBFA6024350C464CD70A3EA616";
// (1, y) on the twist: a point of the twist's group outside G2.
const Bytes kTwistNotG2 =
    Hex("0000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000001"
        "B1EC164179D17A21F3FA072F8EF21AB98330967C0674D02327FE4CBDC3E7069C"
        "3C97146EE990B7CD316331E47B6D26B1C99DDB80198C9A5CC12524331FDFBF4D");

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
BnPtr Bn(const char* hex) {
    BIGNUM* b = nullptr;
    // BN_hex2bn allocates the number because b is null; the returned pointer owns it and frees it.
    BN_hex2bn(&b, hex);
    return BnPtr(b, BN_free);
}
BnPtr Bn(const Bytes& be) {
    return BnPtr(BN_bin2bn(be.data(), int(be.size()), nullptr), BN_free);
}
Bytes ToBytes(const BIGNUM* b, size_t len) {
    Bytes out(len);
    // Pads with leading zeros up to len, so results compare byte for byte with the fixed-width
    // encodings even when the number is short.
    BN_bn2binpad(b, out.data(), int(len));
    return out;
}

Bytes RandomScalarBytes() {
    Bytes r(32);
    // EXPECT is used because the fatal ASSERT macros cannot appear in a function that returns a
    // value.
    EXPECT_EQ(RandomScalar(r.data()), KV_SM9_OK);
    return r;
}

Fp12 RandomFp12() {
    uint8_t raw[kFp12Bytes];
    EXPECT_EQ(tinyRandBytes(raw, sizeof raw), 0u);
    for (int i = 0; i < 12; ++i) {
        // Clearing the top bit leaves a first byte of at most 0x7F, while q begins with 0xB6. Each
        // of the twelve coefficients is therefore in range and decoding cannot fail on it.
        raw[32 * i] &= 0x7f;  // below q
    }
    Fp12 x;
    EXPECT_TRUE(Fp12FromBytes(x, raw));
    return x;
}

// The pairing of the two generators. The tests below use it as an element of order N, which allows
// exponents to be reduced modulo N.
Fp12 BasePairing() {
    Fp12 e;
    EXPECT_TRUE(Sm9Pairing(e, Sm9P1(), Sm9P2()));
    return e;
}

// a x b mod N
Bytes MulModN(const Bytes& a, const Bytes& b) {
    BN_CTX* ctx = BN_CTX_new();
    BnPtr r(BN_new(), BN_free);
    BN_mod_mul(r.get(), Bn(a).get(), Bn(b).get(), Bn(kOrderHex).get(), ctx);
    BN_CTX_free(ctx);
    return ToBytes(r.get(), 32);
}

using Sm9Math = Sm9Test;

TEST(Sm9Field, ConstantsAreThoseOfKvMontInit) {
    for (const auto& [hex, constant] :
         {std::make_pair(kQ, &kFq), std::make_pair(kOrderHex, &kFn)}) {
        SCOPED_TRACE(hex);
        KvMont256 made;
        // Rebuilds the Montgomery constants from the modulus and compares the whole structure, so
        // a change to the layout or to KvMontInit has to be matched in kFq and kFn.
        KvMontInit(&made, Hex(hex).data());
        EXPECT_EQ(std::memcmp(&made, constant, sizeof made), 0);
    }
}

TEST(Sm9Field, MatchesOpenSslModularArithmetic) {
    // Values at the edges of the carry and borrow paths: 0, 1, q - 1 (whose double exceeds
    // 2^256), and random ones.
    const BnPtr q = Bn(kQ);
    std::vector<Bytes> values = {Bytes(32, 0), Hex(std::string(62, '0') + "01"), Hex(kQ), Hex(kQ)};
    // Turns the two copies of q into q - 1 and q - 2. The last byte is 0x7D, so no borrow arises.
    values[2][31] -= 1;
    values[3][31] -= 2;
    for (int i = 0; i < 4; ++i) {
        Bytes r(32);
        ASSERT_EQ(tinyRandBytes(r.data(), 32), 0u);
        r[0] &= 0x7f;
        values.push_back(r);
    }
    BN_CTX* ctx = BN_CTX_new();
    for (const Bytes& a : values) {
        // Runs over ordered pairs, so subtraction is tested both ways and each value also meets
        // itself. For example 0 - 1 must wrap to q - 1, and (q - 1) + (q - 1) must reduce to q -
        // 2.
        for (const Bytes& b : values) {
            SCOPED_TRACE(::testing::PrintToString(a) + " " + ::testing::PrintToString(b));
            Fp fa, fb, fr;
            ASSERT_TRUE(FpFromBytes(fa, a.data()));
            ASSERT_TRUE(FpFromBytes(fb, b.data()));
            BnPtr expect(BN_new(), BN_free);
            Bytes got(32);
            FpAdd(fr, fa, fb);
            // Comparing encoded bytes instead of the internal form also checks that each result is
            // fully reduced.
            FpToBytes(got.data(), fr);
            BN_mod_add(expect.get(), Bn(a).get(), Bn(b).get(), q.get(), ctx);
            EXPECT_EQ(got, ToBytes(expect.get(), 32));
            FpSub(fr, fa, fb);
            FpToBytes(got.data(), fr);
            BN_mod_sub(expect.get(), Bn(a).get(), Bn(b).get(), q.get(), ctx);
            EXPECT_EQ(got, ToBytes(expect.get(), 32));
            FpMul(fr, fa, fb);
            FpToBytes(got.data(), fr);
            BN_mod_mul(expect.get(), Bn(a).get(), Bn(b).get(), q.get(), ctx);
            EXPECT_EQ(got, ToBytes(expect.get(), 32));
        }
    }
    BN_CTX_free(ctx);
}

TEST_F(Sm9Math, IsBilinearAndNotDegenerate) {
    const Fp12 e = BasePairing();
    // Without this check a pairing that returned 1 for everything would pass the bilinearity loop
    // below.
    EXPECT_FALSE(Fp12IsOne(e));
    EXPECT_TRUE(Sm9InGt(e));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes a = RandomScalarBytes(), b = RandomScalarBytes();
        G1 ap;
        G2 bq;
        G1Mul(ap, Sm9P1(), a.data());
        MulP2(bq, b.data());
        Fp12 lhs, rhs;
        ASSERT_TRUE(Sm9Pairing(lhs, ap, bq));
        // Bilinearity demands e([a]P1, [b]P2) = e(P1, P2)^(ab). The product is reduced modulo N
        // first, which changes nothing because e has order N.
        Fp12PowPublic(rhs, e, MulModN(a, b).data(), 32);
        EXPECT_TRUE(Fp12Equal(lhs, rhs));
        EXPECT_TRUE(Sm9InGt(lhs));
    }
}

TEST_F(Sm9Math, PointAtInfinityPairsToOne) {
    G1 o1;
    G2 o2;
    PointSetInfinity(o1);
    PointSetInfinity(o2);
    Fp12 e;
    // Infinity is a legal input: the call must report success and give 1, whichever side it is on.
    ASSERT_TRUE(Sm9Pairing(e, o1, Sm9P2()));
    EXPECT_TRUE(Fp12IsOne(e));
    ASSERT_TRUE(Sm9Pairing(e, Sm9P1(), o2));
    EXPECT_TRUE(Fp12IsOne(e));
}

TEST_F(Sm9Math, MembershipRejectsValuesOutsideGt) {
    for (int i = 0; i < 3; ++i) {
        // Only N of about q^12 values belong to the group, so a random element is outside it for
        // all practical purposes.
        EXPECT_FALSE(Sm9InGt(RandomFp12()));
    }
    Fp12 one;
    Fp12One(one);
    EXPECT_TRUE(Sm9InGt(one));
}

TEST_F(Sm9Math, FinalExponentiationMatchesTheExponentWrittenOut) {
    // (q^12 - 1) / N evaluated by plain square and multiply.
    BN_CTX* ctx = BN_CTX_new();
    BnPtr e(BN_new(), BN_free), twelve(BN_new(), BN_free);
    BN_set_word(twelve.get(), 12);
    BN_exp(e.get(), Bn(kQ).get(), twelve.get(), ctx);
    BN_sub_word(e.get(), 1);
    // The division leaves no remainder, since N divides q^12 - 1. The quotient has about 2811
    // bits, or 352 bytes, which is why the slow path takes an explicit length.
    BN_div(e.get(), nullptr, e.get(), Bn(kOrderHex).get(), ctx);
    BN_CTX_free(ctx);
    const Bytes exp = ToBytes(e.get(), size_t(BN_num_bytes(e.get())));

    const Fp12 f = RandomFp12();
    Fp12 fast, slow;
    Sm9FinalExp(fast, f);
    Fp12PowPublic(slow, f, exp.data(), uint32_t(exp.size()));
    // Equality is stricter than membership: a final exponentiation that computed some fixed power
    // of this value would still land in the group but would fail here.
    EXPECT_TRUE(Fp12Equal(fast, slow));
    EXPECT_TRUE(Sm9InGt(fast));
}

TEST_F(Sm9Math, TowerArithmeticAgreesWithItself) {
    const Fp12 x = RandomFp12(), y = RandomFp12();
    Fp12 a, b, one;
    Fp12One(one);
    // The traces pile up within this scope, so on a failure the newest one names the step.
    SCOPED_TRACE("inverse");
    Fp12Inv(a, x);
    // The output is also an input here, as in the repeated Frobenius below, so these functions
    // must allow that overlap.
    Fp12Mul(a, a, x);
    EXPECT_TRUE(Fp12IsOne(a));
    SCOPED_TRACE("square");
    Fp12Sqr(a, x);
    Fp12Mul(b, x, x);
    EXPECT_TRUE(Fp12Equal(a, b));
    SCOPED_TRACE("commutes");
    Fp12Mul(a, x, y);
    Fp12Mul(b, y, x);
    EXPECT_TRUE(Fp12Equal(a, b));
    SCOPED_TRACE("Frobenius is x^q");
    Fp12Frob(a, x);
    const Bytes q = Hex(kQ);
    Fp12PowPublic(b, x, q.data(), 32);
    EXPECT_TRUE(Fp12Equal(a, b));
    SCOPED_TRACE("conjugate is x^(q^6)");
    Fp12Conj(a, x);
    b = x;
    for (int i = 0; i < 6; ++i) {
        Fp12Frob(b, b);
    }
    EXPECT_TRUE(Fp12Equal(a, b));
}

TEST_F(Sm9Math, CyclotomicSubgroupArithmetic) {
    // The fast squaring and the conjugate as inverse hold only in the cyclotomic subgroup. A
    // pairing value lies in it; a random element does not.
    const Fp12 g = BasePairing();
    Fp12 a, b;
    EXPECT_TRUE(Fp12InCyclotomic(g));
    EXPECT_FALSE(Fp12InCyclotomic(RandomFp12()));
    SCOPED_TRACE("squaring formula");
    Fp12CycloSqr(a, g);
    Fp12Sqr(b, g);
    EXPECT_TRUE(Fp12Equal(a, b));
    SCOPED_TRACE("inverse is the conjugate");
    Fp12Conj(a, g);
    Fp12Mul(a, a, g);
    EXPECT_TRUE(Fp12IsOne(a));
    SCOPED_TRACE("exponentiations agree with the generic one");
    const Bytes e = RandomScalarBytes();
    // The generic square and multiply result is the reference for the three specialised
    // exponentiations that follow.
    Fp12PowPublic(b, g, e.data(), 32);
    GtPowSecret(a, g, e.data());
    EXPECT_TRUE(Fp12Equal(a, b));
    GtPow(a, g, e.data(), 32);
    EXPECT_TRUE(Fp12Equal(a, b));
    auto comb = std::make_unique<GtComb>();
    // The table belongs to the base g and is built once, then used for two exponents.
    GtCombBuild(*comb, g);
    GtCombPow(a, *comb, e.data());
    EXPECT_TRUE(Fp12Equal(a, b));
    const Bytes n1 = [] {
        Bytes n = Hex(kOrderHex);
        n[31] -= 1;
        return n;
    }();
    GtCombPow(a, *comb, n1.data());
    Fp12Conj(b, g);
    EXPECT_TRUE(Fp12Equal(a, b));  // g^(N - 1) = g^-1
    // 0 and all 64 bits set are the ends of the range. The generic function reads big-endian
    // bytes, so the loop puts the highest byte first: 7 becomes seven zero bytes and 0x07.
    for (uint64_t small : {0ULL, 1ULL, 3ULL, 7ULL, 0x600000000058F98AULL, ~0ULL}) {
        SCOPED_TRACE(small);
        Bytes be(8);
        for (int i = 0; i < 8; ++i) {
            be[size_t(i)] = uint8_t(small >> (56 - 8 * i));
        }
        GtPowU64(a, g, small);
        Fp12PowPublic(b, g, be.data(), 8);
        EXPECT_TRUE(Fp12Equal(a, b));
    }
    SCOPED_TRACE("exponent 0");
    const Bytes zero(32, 0);
    // With exponent 0 there is no digit to multiply in, and the result must still be a proper 1.
    GtPowSecret(a, g, zero.data());
    EXPECT_TRUE(Fp12IsOne(a));
    SCOPED_TRACE("exponent N");
    GtPow(a, g, Hex(kOrderHex).data(), 32);
    EXPECT_TRUE(Fp12IsOne(a));
}

TEST_F(Sm9Math, EncodingRoundTripsAndRefusesValuesAboveQ) {
    const Fp12 x = RandomFp12();
    Bytes raw(kFp12Bytes);
    Fp12ToBytes(raw.data(), x);
    Fp12 y;
    ASSERT_TRUE(Fp12FromBytes(y, raw.data()));
    EXPECT_TRUE(Fp12Equal(x, y));
    // The constant term is last: 1 encodes as 383 zero bytes and a one.
    Fp12One(y);
    Fp12ToBytes(raw.data(), y);
    EXPECT_EQ(raw[kFp12Bytes - 1], 1);
    EXPECT_EQ(std::count(raw.begin(), raw.end(), 0), long(kFp12Bytes - 1));
    // Places q, the smallest value out of range, in the second coefficient and leaves the first
    // valid, so a check of the leading 32 bytes alone would not be enough.
    std::memcpy(raw.data() + 32, Hex(kQ).data(), 32);
    EXPECT_FALSE(Fp12FromBytes(y, raw.data()));
}

TEST_F(Sm9Math, G1MultiplesMatchOpenSsl) {
    BN_CTX* ctx = BN_CTX_new();
    BnPtr zero(BN_new(), BN_free), five(BN_new(), BN_free), one(BN_new(), BN_free);
    BN_zero(zero.get());
    BN_set_word(five.get(), 5);
    BN_one(one.get());
    // The curve is y^2 = x^3 + 5, so a is 0 and b is 5. The cofactor passed with the generator is
    // 1.
    EC_GROUP* group = EC_GROUP_new_curve_GFp(Bn(kQ).get(), zero.get(), five.get(), ctx);
    ASSERT_NE(group, nullptr);
    EC_POINT* gen = EC_POINT_new(group);
    ASSERT_EQ(EC_POINT_set_affine_coordinates(group, gen, Bn(kP1x).get(), Bn(kP1y).get(), ctx), 1);
    ASSERT_EQ(EC_GROUP_set_generator(group, gen, Bn(kOrderHex).get(), one.get()), 1);

    std::vector<Bytes> scalars = {Hex(std::string(62, '0') + "01"),
                                  Hex(std::string(62, '0') + "10"), Hex(kOrderHex),
                                  RandomScalarBytes(), RandomScalarBytes()};
    // N ends in 0x25, so lowering the last byte gives N - 1 without a borrow. That is the largest
    // valid scalar, and its multiple is -P1.
    scalars[2][31] -= 1;  // N - 1
    for (const Bytes& k : scalars) {
        SCOPED_TRACE(::testing::PrintToString(k));
        G1 ours, fromTable;
        G1Mul(ours, Sm9P1(), k.data());
        // The table-based multiplication of P1 and the general one must both give OpenSSL's point.
        MulP1(fromTable, k.data());
        Bytes enc(64), encTable(64);
        G1ToBytes(enc.data(), ours);
        G1ToBytes(encTable.data(), fromTable);

        EC_POINT* r = EC_POINT_new(group);
        ASSERT_EQ(EC_POINT_mul(group, r, Bn(k).get(), nullptr, nullptr, ctx), 1);
        BnPtr x(BN_new(), BN_free), y(BN_new(), BN_free);
        ASSERT_EQ(EC_POINT_get_affine_coordinates(group, r, x.get(), y.get(), ctx), 1);
        Bytes theirs = ToBytes(x.get(), 32);
        const Bytes yb = ToBytes(y.get(), 32);
        theirs.insert(theirs.end(), yb.begin(), yb.end());
        EXPECT_EQ(enc, theirs);
        EXPECT_EQ(encTable, theirs);
        EC_POINT_free(r);
    }
    G1 o;
    const Bytes n = Hex(kOrderHex);
    // N is tested apart from the loop because its multiple is infinity, which has no affine
    // coordinates to compare.
    G1Mul(o, Sm9P1(), n.data());
    EXPECT_TRUE(PointIsInfinity(o));
    EC_POINT_free(gen);
    EC_GROUP_free(group);
    BN_CTX_free(ctx);
}

TEST_F(Sm9Math, TwistArithmeticAndFrobeniusEigenvalue) {
    const Bytes a = RandomScalarBytes(), b = RandomScalarBytes();
    G2 x, y, z;
    // The start-up table against double and add.
    MulP2(x, a.data());
    // Computes [b]([a]P2) by double and add, to be compared with [ab mod N]P2 taken from the table
    // alone.
    G2MulPublic(x, x, b.data(), 32);
    MulP2(y, MulModN(a, b).data());
    EXPECT_TRUE(PointEqual(x, y));
    // P2 + P2 through the addition and the doubling formulas.
    PointAdd(x, Sm9P2(), Sm9P2());
    PointDbl(y, Sm9P2());
    EXPECT_TRUE(PointEqual(x, y));
    // psi acts on G2 as multiplication by q mod N.
    BN_CTX* ctx = BN_CTX_new();
    BnPtr qn(BN_new(), BN_free);
    // q lies between N and 2N, so the remainder is simply q - N.
    BN_mod(qn.get(), Bn(kQ).get(), Bn(kOrderHex).get(), ctx);
    BN_CTX_free(ctx);
    TwistFrobenius(x, Sm9P2());
    MulP2(z, ToBytes(qn.get(), 32).data());
    EXPECT_TRUE(PointEqual(x, z));
    EXPECT_TRUE(G2InSubgroup(Sm9P2()));
}

TEST_F(Sm9Math, DecodingRefusesPointsOffTheCurvesAndOutsideG2) {
    G2 p;
    // Decoding succeeds because this point satisfies the twist equation. G2FromBytes does not test
    // the subgroup, so callers that need a G2 point must also call G2InSubgroup.
    ASSERT_TRUE(G2FromBytes(p, kTwistNotG2.data()));
    EXPECT_FALSE(G2InSubgroup(p));
    Bytes bad = kTwistNotG2;
    bad[127] ^= 1;
    EXPECT_FALSE(G2FromBytes(p, bad.data()));
    G1 g;
    // All zeros would mean (0, 0), which is not on the curve because 0 differs from 5, and the
    // encoding is not accepted as infinity either.
    EXPECT_FALSE(G1FromBytes(g, Bytes(64, 0).data()));
    Bytes p1 = Hex(std::string(kP1x) + kP1y);
    ASSERT_TRUE(G1FromBytes(g, p1.data()));
    p1[63] ^= 1;
    EXPECT_FALSE(G1FromBytes(g, p1.data()));
    // x = q is out of range even though x = 0 would give a curve point for some y.
    Bytes big = Hex(std::string(kQ) + kP1y);
    EXPECT_FALSE(G1FromBytes(g, big.data()));
}

}  // namespace
