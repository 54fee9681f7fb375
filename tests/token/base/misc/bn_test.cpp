// The checked big-number calls against OpenSSL's BIGNUM arithmetic, and their refusals.

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <memory>
#include <string>

#include "EncTestUtil.h"
#include "base/misc/KvBn.h"

namespace {

// Lets unique_ptr release a BIGNUM with BN_free instead of delete, so the numbers are freed even
// when an ASSERT leaves the test early.
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
struct CtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};

// Reads the bytes as a big-endian number. The null last argument makes OpenSSL allocate the
// BIGNUM, which the returned Bn then owns.
Bn ToBn(const Bytes& b) {
    return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Writes the value at a fixed width with leading zeros, because the results it is compared with
// fill their whole buffer. BN_bn2binpad returns -1 when the value does not fit, which fails the
// check.
Bytes FromBn(const BIGNUM* v, size_t len) {
    Bytes out(len);
    EXPECT_EQ(BN_bn2binpad(v, out.data(), static_cast<int>(len)), static_cast<int>(len));
    return out;
}

// 33 bytes, one more than the modulus kM, so the value really has to be reduced. kB has 18 bytes,
// so the operands also differ in length.
const Bytes kA = Hex("F1E2D3C4B5A69788 79695A4B3C2D1E0F 0123456789ABCDEF FEDCBA9876543210 55");
const Bytes kB = Hex("0102030405060708 090A0B0C0D0E0F10 1112");
const Bytes kM =
    Hex("FFFFFFFEFFFFFFFF FFFFFFFFFFFFFFFF FFFFFFFF00000000 FFFFFFFFFFFFFFFF");  // prime

// Each step runs one call into out, repeats the sum with OpenSSL in r and compares both at the
// modulus width of 32 bytes. The buffers are reused, so a comparison must come before the next
// call.
TEST(KvBn, ModularCallsMatchOpenssl) {
    std::unique_ptr<BN_CTX, CtxFree> ctx(BN_CTX_new());
    const Bn a = ToBn(kA), b = ToBn(kB), m = ToBn(kM);
    Bn r(BN_new());
    Bytes out(kM.size());
    const auto u = [](const Bytes& x) { return static_cast<uint32_t>(x.size()); };

    ASSERT_EQ(KvBnMod(kA.data(), u(kA), kM.data(), u(kM), out.data()), KV_OK);
    BN_nnmod(r.get(), a.get(), m.get(), ctx.get());
    EXPECT_EQ(out, FromBn(r.get(), kM.size()));

    ASSERT_EQ(KvBnMulMod(kA.data(), u(kA), kB.data(), u(kB), kM.data(), u(kM), out.data()), KV_OK);
    BN_mod_mul(r.get(), a.get(), b.get(), m.get(), ctx.get());
    EXPECT_EQ(out, FromBn(r.get(), kM.size()));

    // The smaller number comes first, so the plain difference is negative and the result has to be
    // brought back into 0 to m - 1.
    ASSERT_EQ(KvBnSubMod(kB.data(), u(kB), kA.data(), u(kA), kM.data(), u(kM), out.data()), KV_OK);
    BN_mod_sub(r.get(), b.get(), a.get(), m.get(), ctx.get());
    EXPECT_EQ(out, FromBn(r.get(), kM.size()));

    ASSERT_EQ(KvBnExpMod(kA.data(), u(kA), kB.data(), u(kB), kM.data(), u(kM), out.data()), KV_OK);
    BN_mod_exp(r.get(), a.get(), b.get(), m.get(), ctx.get());
    EXPECT_EQ(out, FromBn(r.get(), kM.size()));

    // An inverse exists because kM is prime and kB, being shorter, is not a multiple of it.
    ASSERT_EQ(KvBnInvMod(kB.data(), u(kB), kM.data(), u(kM), out.data()), KV_OK);
    BN_mod_inverse(r.get(), b.get(), m.get(), ctx.get());
    EXPECT_EQ(out, FromBn(r.get(), kM.size()));

    // The quotient is as wide as the dividend (33 bytes) and the remainder as wide as the divisor
    // (18 bytes).
    Bytes q(kA.size());
    Bytes rem(kB.size());
    ASSERT_EQ(KvBnDiv(kA.data(), u(kA), kB.data(), u(kB), q.data(), rem.data()), KV_OK);
    Bn qq(BN_new());
    // BN_div takes the quotient first, so r receives the remainder.
    BN_div(qq.get(), r.get(), a.get(), b.get(), ctx.get());
    EXPECT_EQ(q, FromBn(qq.get(), kA.size()));
    EXPECT_EQ(rem, FromBn(r.get(), kB.size()));
}

TEST(KvBn, CarryBorrowAndU32Forms) {
    const Bytes ff = Hex("FFFF");
    Bytes out(2);
    // Starts at 9, a value no carry can have, so the 1 below must come from the call. 0xFFFF + 1 =
    // 0x10000 leaves 0000 in two bytes and carries 1.
    uint8_t carry = 9;
    ASSERT_EQ(KvBnAdd(ff.data(), 2, Hex("01").data(), 1, &carry, out.data()), KV_OK);
    EXPECT_EQ(carry, 1);
    EXPECT_EQ(out, Hex("0000"));
    uint8_t borrow = 9;
    Bytes four(4);
    // 1 - 2 does not fit an unsigned number, so the call reports a borrow.
    ASSERT_EQ(KvBnSubU32(Hex("0001").data(), 2, 2, &borrow, four.data()), KV_OK);
    EXPECT_EQ(borrow, 1);
    // A 2-byte number times a 32-bit factor needs at most 6 bytes. The temporary buffer lives
    // until the call has returned.
    ASSERT_EQ(KvBnMulU32(ff.data(), 2, 0x10000, Bytes(6).data()), KV_OK);
    Bytes q(4);
    Bytes r(4);
    // 0x64 is 100, and 100 = 7 * 14 + 2.
    ASSERT_EQ(KvBnDivU32(Hex("00000064").data(), 4, 7, q.data(), r.data()), KV_OK);
    EXPECT_EQ(q, Hex("0000000E"));
    EXPECT_EQ(r, Hex("00000002"));
}

TEST(KvBn, Refusals) {
    const Bytes a = Hex("0102");
    const Bytes zero = Hex("0000");
    Bytes out(8);
    Bytes out2(8);
    EXPECT_EQ(KvBnDivU32(a.data(), 2, 0, out.data(), out2.data()), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvBnMod(a.data(), 2, zero.data(), 2, out.data()), KV_ERR_INVALID_PARAM);
    // A zero base is refused, although zero to a power has a value in plain arithmetic.
    EXPECT_EQ(KvBnExpMod(zero.data(), 2, a.data(), 2, a.data(), 2, out.data()),
              KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvBnMul(a.data(), 0, a.data(), 2, out.data()), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvBnMul(a.data(), 2, nullptr, 2, out.data()), KV_ERR_INVALID_PARAM);
    // 4 has no inverse modulo 6; gcd(4, 6) is not 1 either.
    EXPECT_EQ(KvBnInvMod(Hex("04").data(), 1, Hex("06").data(), 1, out.data()),
              KV_ERR_INVALID_DATA);
    EXPECT_EQ(
        KvBnGcd(Hex("04").data(), Hex("06").data(), 1, out.data(), out2.data(), Bytes(1).data()),
        KV_ERR_INVALID_DATA);
}

TEST(KvBn, CompareAndZero) {
    struct CmpCase {
        const char* name;
        Bytes a;
        Bytes b;
        int32_t expected;
    };
    // Lengths do not decide the order, values do: 0x010000 is 65,536 against 65,535. A missing
    // number sorts below every present one, even below zero.
    const CmpCase cases[] = {
        {"equal with leading zeros", Hex("000102"), Hex("0102"), 0},
        {"smaller", Hex("0101"), Hex("0102"), -1},
        {"larger", Hex("010000"), Hex("FFFF"), 1},
        {"b missing", Hex("01"), Bytes(), 1},
        {"a missing", Bytes(), Hex("00"), -1},
        {"both missing", Bytes(), Bytes(), 0},
    };
    for (const CmpCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        // data() of an empty vector may or may not be null, so the missing case passes a null
        // pointer explicitly.
        EXPECT_EQ(KvBnCmp(cc.a.empty() ? nullptr : cc.a.data(), static_cast<uint32_t>(cc.a.size()),
                          cc.b.empty() ? nullptr : cc.b.data(), static_cast<uint32_t>(cc.b.size())),
                  cc.expected);
    }
    EXPECT_EQ(KvBnIsZero(Hex("0000").data(), 2), 1u);
    // A missing number counts as zero, whatever its length says.
    EXPECT_EQ(KvBnIsZero(nullptr, 2), 1u);
    EXPECT_EQ(KvBnIsZero(Hex("0001").data(), 2), 0u);
}

}  // namespace
