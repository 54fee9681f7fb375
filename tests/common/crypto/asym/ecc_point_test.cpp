// Point addition and multiplication on the named curves, and SM2 signing of a message, against
// OpenSSL.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <iterator>
#include <memory>

#include "crypto/asym/KvAsym.h"
#include "crypto/asym/KvEcc.h"
#include "crypto/asym/KvSm2.h"
#include "ossl_interop.h"

namespace {

// One row per curve under test, tying the library's algorithm id to the OpenSSL curve that must
// give the same points.
struct Curve {
    uint32_t alg;
    int nid;
};

const Curve kCurves[] = {{KV_ASYM_SECP256R1, NID_X9_62_prime256v1},
                         {KV_ASYM_SECP384R1, NID_secp384r1},
                         {KV_ASYM_SECP256K1, NID_secp256k1},
                         {KV_ASYM_SM2, NID_sm2}};

struct GroupFree {
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Group = std::unique_ptr<EC_GROUP, GroupFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// An uncompressed point is encoded as 04 || x || y, so 32-byte coordinates give 65 bytes, and
// dropping the first leaves the 64-byte x || y that the library works with. len has to be the byte
// size of the curve's field, or the size OpenSSL returns won't match the buffer.
Bytes Encode(const EC_GROUP* g, const EC_POINT* p, uint32_t len) {
    Bytes out(2 * len + 1);
    EXPECT_EQ(out.size(), EC_POINT_point2oct(g, p, POINT_CONVERSION_UNCOMPRESSED, out.data(),
                                             out.size(), nullptr));
    return Bytes(out.begin() + 1, out.end());
}

// k G in OpenSSL, as x || y.
Bytes OsslMulBase(const EC_GROUP* g, const BIGNUM* k, uint32_t len) {
    Point p(EC_POINT_new(g));
    // The scalar goes in the generator's slot and the other point and factor are null, so this is
    // k G alone.
    EXPECT_TRUE(EC_POINT_mul(g, p.get(), k, nullptr, nullptr, nullptr));
    return Encode(g, p.get(), len);
}

// Big-endian and left-padded to a fixed width, so 2 on a 32-byte curve becomes 31 zero bytes and
// 02. k must fit in len bytes.
Bytes Scalar(const BIGNUM* k, uint32_t len) {
    Bytes out(len);
    BN_bn2binpad(k, out.data(), static_cast<int>(len));
    return out;
}

class EccPoints : public ::testing::TestWithParam<Curve> {};

TEST_P(EccPoints, AddAndMulAgreeWithOpenssl) {
    const Curve c = GetParam();
    Group g(EC_GROUP_new_by_curve_name(c.nid));
    ASSERT_TRUE(g);
    BlkEccCtxTag* ctx = nullptr;
    ASSERT_EQ(KV_OK, KvEccInit(static_cast<int32_t>(c.alg), &ctx));
    // This one width serves for the coordinates and for the scalars.
    const uint32_t len = ctx->keyLen;
    const BIGNUM* n = EC_GROUP_get0_order(g.get());

    // The scalars cover both ends of the range and its middle. The order n is odd, so the shift
    // gives (n - 1) / 2, and (n - 1) G is the negative of G, with the same x.
    Bn nMinus1(BN_dup(n)), half(BN_new()), random(BN_new()), two(BN_new());
    BN_sub_word(nMinus1.get(), 1);
    BN_rshift1(half.get(), n);
    BN_rand_range(random.get(), n);
    BN_set_word(two.get(), 2);
    const BIGNUM* scalars[] = {BN_value_one(), two.get(), half.get(), nMinus1.get(), random.get()};
    const Bytes base = OsslMulBase(g.get(), BN_value_one(), len);
    const char* const names[] = {"1", "2", "n/2", "n-1", "random"};
    for (size_t i = 0; i < std::size(scalars); ++i) {
        const BIGNUM* k = scalars[i];
        SCOPED_TRACE(names[i]);
        const Bytes expected = OsslMulBase(g.get(), k, len);
        Bytes out(2 * len);
        // The base point is passed in as ordinary x || y bytes, so this exercises multiplication
        // of a given point, with OpenSSL's k G as the expected result.
        ASSERT_EQ(KV_OK, KvEccPointMul(ctx, Scalar(k, len).data(), base.data(), out.data()));
        EXPECT_EQ(expected, out);

        // k G + G = (k + 1) G, except where that is the point at infinity.
        Bn next(BN_dup(k));
        BN_add_word(next.get(), 1);
        // For k = n - 1 the sum is n G, the point at infinity, which has no x || y form to
        // compare. The other fixed scalars pass this test, and k = 1 already makes the addition a
        // doubling.
        if (BN_cmp(next.get(), n) < 0) {
            ASSERT_EQ(KV_OK, KvEccPointAdd(ctx, expected.data(), base.data(), out.data()));
            EXPECT_EQ(OsslMulBase(g.get(), next.get(), len), out);
        }
    }
    // G + G is a doubling, not a sum of two distinct points.
    Bytes out(2 * len);
    ASSERT_EQ(KV_OK, KvEccPointAdd(ctx, base.data(), base.data(), out.data()));
    EXPECT_EQ(OsslMulBase(g.get(), two.get(), len), out);
    KvEccRelease(ctx);
}

INSTANTIATE_TEST_SUITE_P(NamedCurves, EccPoints, ::testing::ValuesIn(kCurves));

TEST(Sm2Message, SignatureVerifiesInOpenssl) {
    // The record starts zeroed because ToOssl looks for a nonzero d to decide whether it holds a
    // private key.
    BlkAsymKeyTag key{};
    key.algorithm = KV_ASYM_SM2;
    key.keyLen = 32;
    ASSERT_EQ(KV_OK, KvSm2GenKey(key.sm2.d, key.sm2.x, key.sm2.y));
    const Pkey ossl = ToOssl(key);
    // SM3 works on 64-byte blocks, so these are a message shorter than a block, one of exactly a
    // block, and one spanning many.
    for (size_t size : {size_t{1}, size_t{64}, size_t{1000}}) {
        SCOPED_TRACE(size);
        const Bytes msg(size, 0x33);
        Bytes sig(64);
        int32_t sigLen = 0;
        ASSERT_EQ(KV_OK, KvSm2SignMsg(key.sm2.d, msg.data(), static_cast<int32_t>(msg.size()),
                                      sig.data(), &sigLen));
        EXPECT_EQ(64, sigLen);
        // No digest is passed because DigestCtx picks SM3 for SM2 keys. OpenSSL also hashes Z with
        // the default ID, so this passes only if the library's signature covers the same Z.
        EXPECT_TRUE(OsslVerify(ossl.get(), nullptr, msg, RawToDerSig(sig)));
    }
    int32_t sigLen = 0;
    uint8_t sig[64];
    // The pointers are usable here, so it is the zero message length that has to be refused.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvSm2SignMsg(key.sm2.d, sig, 0, sig, &sigLen));
}

}  // namespace
