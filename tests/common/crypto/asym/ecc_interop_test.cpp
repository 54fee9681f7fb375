// ECDSA on every named curve and SM2 against OpenSSL in both directions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/asym/KvAsym.h"
#include "crypto/asym/KvEcc.h"
#include "crypto/hash/KvHash.h"
#include "crypto/asym/KvSm2.h"
#include "ossl_interop.h"

namespace {

const Bytes kCurveMsg = {'n', 'a', 'm', 'e', 'd', ' ', 'c', 'u', 'r', 'v', 'e'};

// Only SM2 gets its key length beforehand; for the other curves it starts at 0 and the generation
// fills it in, which GeneratedKeyIsValid checks. A failed generation is recorded but the key is
// still returned.
BlkAsymKeyTag OurEcKey(uint32_t alg) {
    BlkAsymKeyTag key;
    std::memset(&key, 0, sizeof(key));
    key.algorithm = alg;
    key.keyLen = alg == KV_ASYM_SM2 ? 32 : 0;
    EXPECT_EQ(KvAsymGenKeyPair(&key), KV_OK);
    return key;
}

// The library takes its input lengths as signed 32-bit numbers.
int32_t Len(const Bytes& b) {
    return static_cast<int32_t>(b.size());
}

// The parameter is the algorithm number of the curve.
class EcdsaInterop : public ::testing::TestWithParam<uint32_t> {};

TEST_P(EcdsaInterop, GeneratedKeyIsValid) {
    const uint32_t alg = GetParam();
    BlkAsymKeyTag key = OurEcKey(alg);
    EXPECT_EQ(key.keyLen, KvEccGetModLen(static_cast<int32_t>(alg)));
    BlkEccCtxTag* ctx = nullptr;
    ASSERT_EQ(KvEccInit(static_cast<int32_t>(alg), &ctx), KV_OK);
    // Points are passed as x followed by y, each keyLen bytes: 58 bytes in all for secp224k1 with
    // its 29-byte length.
    Bytes pt(2 * key.keyLen), again(2 * key.keyLen);
    std::memcpy(pt.data(), key.ecc.x, key.keyLen);
    std::memcpy(pt.data() + key.keyLen, key.ecc.y, key.keyLen);
    EXPECT_EQ(KvEccPointCheck(ctx, pt.data(), Len(pt)), KV_OK);
    // Computing the point again from d shows that the private and public halves belong together;
    // the point check alone would accept any point of the curve.
    EXPECT_EQ(KvEccGetPubKey(ctx, key.ecc.d, again.data()), KV_OK);
    EXPECT_EQ(again, pt);
    KvEccRelease(ctx);
    Pkey ossl = ToOssl(key);  // OpenSSL checks d in [1, n - 1] and the point on import
    EXPECT_NE(ossl, nullptr);
}

TEST_P(EcdsaInterop, SignaturesVerifyBothWays) {
    const uint32_t alg = GetParam();
    BlkAsymKeyTag ours = OurEcKey(alg);
    const uint32_t L = ours.keyLen;
    // The library's signature is r and s side by side, L bytes each, while OpenSSL reads the DER
    // form, hence the conversions in both directions.
    Bytes sig(2 * L);
    uint32_t len = 2 * L;
    ASSERT_EQ(
        KvAsymSignMsg(&ours, KV_HASH_SHA256, kCurveMsg.data(), Len(kCurveMsg), sig.data(), &len),
        KV_OK);
    ASSERT_EQ(len, 2 * L);
    Pkey oursInOssl = ToOssl(ours);
    EXPECT_TRUE(OsslVerify(oursInOssl.get(), EVP_sha256(), kCurveMsg, RawToDerSig(sig)));

    Pkey theirs = OsslGenerate(alg, 0);
    BlkAsymKeyTag theirKey = FromOssl(theirs.get(), alg);
    // With d wiped, the verification below can rest on the public point alone.
    std::memset(theirKey.ecc.d, 0, sizeof(theirKey.ecc.d));
    // SHA-512 exercises the truncation to the order on every curve but secp521r1.
    for (const EVP_MD* md : {EVP_sha256(), EVP_sha512()}) {
        const uint32_t id = md == EVP_sha256() ? KV_HASH_SHA256 : KV_HASH_SHA512;
        // DER integers drop leading zeros, so L is needed to pad r and s back to full width.
        Bytes raw = DerToRawSig(OsslSign(theirs.get(), md, kCurveMsg), L);
        EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 0, id, kCurveMsg.data(), Len(kCurveMsg),
                                           raw.data(), Len(raw)),
                  KV_OK);
        // Flips one bit in the fourth byte of s. The answer must be a failed verification, not a
        // parameter error.
        raw[L + 3] ^= 0x10;
        EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 0, id, kCurveMsg.data(), Len(kCurveMsg),
                                           raw.data(), Len(raw)),
                  KV_ERR_VERIFY_FAILED);
    }
}

INSTANTIATE_TEST_SUITE_P(Curves, EcdsaInterop,
                         ::testing::Values(KV_ASYM_SECP192R1, KV_ASYM_SECP224R1, KV_ASYM_SECP256R1,
                                           KV_ASYM_SECP384R1, KV_ASYM_SECP521R1, KV_ASYM_SECP192K1,
                                           KV_ASYM_SECP224K1, KV_ASYM_SECP256K1));

TEST(Ecc, CurveRecordsAndCallerCurves) {
    // The order of secp224k1 has 225 bits, one more than its prime, so 29 bytes are needed where
    // the name suggests 28.
    EXPECT_EQ(KvEccGetModLen(KV_ASYM_SECP224K1), 29u);
    EXPECT_EQ(KvEccGetModBitLen(KV_ASYM_SECP224K1), 225u);
    BlkEccCtxTag* ctx = nullptr;
    EXPECT_EQ(KvEccInit(0x777, &ctx), KV_ERR_NOT_SUPPORTED);
    BlkEccCurveTag c = gs_pblkEccCurve[3];  // secp256r1
    ASSERT_EQ(c.id, KV_ASYM_SECP256R1);
    // Without the id, and with the digits in lower case, the curve has to be recognised by its
    // numbers, whatever their case.
    c.id = 0;
    for (char* t : {c.p, c.a, c.b, c.gx, c.gy, c.n}) {
        for (char* ch = t; *ch; ++ch) {
            *ch = static_cast<char>(std::tolower(*ch));
        }
    }
    uint32_t id = 0;
    ASSERT_EQ(KvEccInitWithCurve(&c, &ctx), KV_OK);
    KvEccGetCurveParam(ctx, &id, nullptr);
    EXPECT_EQ(id, KV_ASYM_SECP256R1);
    KvEccRelease(ctx);
    // The same numbers under another kind are a caller's curve.
    c.kind = 2;
    ASSERT_EQ(KvEccInitWithCurve(&c, &ctx), KV_OK);
    KvEccGetCurveParam(ctx, &id, nullptr);
    EXPECT_EQ(id, KV_ECC_CURVE_CUSTOM);
    KvEccRelease(ctx);
    // A changed b leaves the base point off the curve; bad hexadecimal is refused too.
    BlkEccCurveTag bad = c;
    // Whatever digit stands there, another one replaces it: '0' becomes '1', anything else becomes
    // '0'.
    bad.b[10] = bad.b[10] == '0' ? '1' : '0';
    EXPECT_EQ(KvEccInitWithCurve(&bad, &ctx), KV_ERR_INVALID_DATA);
    // Starts again from the good curve, so that the bad digit in p is the only reason for the
    // refusal.
    bad = c;
    bad.p[0] = 'x';
    EXPECT_EQ(KvEccInitWithCurve(&bad, &ctx), KV_ERR_INVALID_DATA);
}

TEST(Sm2, SignaturesVerifyBothWays) {
    BlkAsymKeyTag ours = OurEcKey(KV_ASYM_SM2);
    Bytes sig(64);
    uint32_t len = 64;
    ASSERT_EQ(KvAsymSignMsg(&ours, KV_HASH_SM3, kCurveMsg.data(), Len(kCurveMsg), sig.data(), &len),
              KV_OK);
    Pkey oursInOssl = ToOssl(ours);
    EXPECT_TRUE(OsslVerify(oursInOssl.get(), nullptr, kCurveMsg, RawToDerSig(sig)));
    // SM2 signs with SM3 only; another hash is refused as a parameter.
    EXPECT_EQ(
        KvAsymSignMsg(&ours, KV_HASH_SHA256, kCurveMsg.data(), Len(kCurveMsg), sig.data(), &len),
        KV_ERR_INVALID_PARAM);

    Pkey theirs = OsslGenerate(KV_ASYM_SM2, 0);
    BlkAsymKeyTag theirKey = FromOssl(theirs.get(), KV_ASYM_SM2);
    Bytes raw = DerToRawSig(OsslSign(theirs.get(), nullptr, kCurveMsg), 32);
    EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 1, KV_HASH_SM3, kCurveMsg.data(), Len(kCurveMsg),
                                       raw.data(), 64),
              KV_OK);
    // The same signature passes with 1 as the second argument and fails with 0, so that argument
    // changes what is verified and has to match how the signature was made.
    EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 0, KV_HASH_SM3, kCurveMsg.data(), Len(kCurveMsg),
                                       raw.data(), 64),
              KV_ERR_VERIFY_FAILED);
    // A wrong hash is answered as a bad parameter, which callers can tell from a signature that
    // does not match.
    EXPECT_EQ(KvAsymVerifySignatureMsg(&theirKey, 1, KV_HASH_SHA256, kCurveMsg.data(),
                                       Len(kCurveMsg), raw.data(), 64),
              KV_ERR_INVALID_PARAM);
}

TEST(Sm2, EncryptionDecryptsBothWays) {
    BlkAsymKeyTag ours = OurEcKey(KV_ASYM_SM2);
    Pkey oursInOssl = ToOssl(ours);
    // 19 bytes are less than one SM3 output, so the key stream is cut short.
    const Bytes plain(19, 0x61);
    // Ours, in both component orders, decrypted by OpenSSL.
    Bytes c132(plain.size() + 96), c123(plain.size() + 96);
    uint32_t len = static_cast<uint32_t>(c132.size());
    ASSERT_EQ(KvAsymEnc(&ours, plain.data(), Len(plain), c132.data(), &len), KV_OK);
    // 64 bytes of point (C1), 32 of hash (C3) and 19 of enciphered text (C2) make 115.
    EXPECT_EQ(len, 115u);
    Bytes back;
    ASSERT_TRUE(OsslDecrypt(oursInOssl.get(), Sm2RawToDer(c132), &back));
    EXPECT_EQ(back, plain);
    // The length goes in as the room and comes back as the size written, so it is set again before
    // the next call.
    len = static_cast<uint32_t>(c123.size());
    ASSERT_EQ(KvSm2EncWithMode(ours.sm2.x, ours.sm2.y, plain.data(), 19, c123.data(), &len,
                               KV_SM2_ORDER_C1C2C3),
              KV_OK);
    // OpenSSL's DER form has the hash before the enciphered text, so this ciphertext is reordered
    // first.
    ASSERT_TRUE(OsslDecrypt(oursInOssl.get(), Sm2RawToDer(Sm2C123ToC132(c123)), &back));
    EXPECT_EQ(back, plain);
    // KvSm2Dec reads either order.
    Bytes out(19);
    len = 19;
    EXPECT_EQ(KvSm2Dec(ours.sm2.d, c123.data(), 115, out.data(), &len), KV_OK);
    EXPECT_EQ(out, plain);
    // OpenSSL's ciphertext decrypted here.
    Bytes theirs = Sm2DerToRaw(OsslEncrypt(oursInOssl.get(), plain));
    len = 19;
    ASSERT_EQ(KvAsymDec(&ours, theirs.data(), Len(theirs), out.data(), &len), KV_OK);
    EXPECT_EQ(out, plain);
    // Broken inputs.
    theirs[64] ^= 1;  // C3
    // Byte 64 is the first of C3 when the order is C1C3C2. The order is named here, so the check
    // runs against exactly the hash that was changed.
    EXPECT_EQ(KvSm2DecWithMode(ours.sm2.d, theirs.data(), Len(theirs), out.data(), &len,
                               KV_SM2_ORDER_C1C3C2),
              KV_ERR_INVALID_DATA);
    // 96 bytes hold just C1 and C3 and leave no enciphered text, so the length itself is refused.
    EXPECT_EQ(KvSm2Dec(ours.sm2.d, theirs.data(), 96, out.data(), &len), KV_ERR_INVALID_PARAM);
}

TEST(Sm2, UserHashDefaultsAndChecks) {
    BlkAsymKeyTag key = OurEcKey(KV_ASYM_SM2);
    uint8_t z1[32], z2[32], z3[32];
    ASSERT_EQ(KvSm2GetZa(nullptr, key.sm2.x, key.sm2.y, z1), KV_OK);
    ASSERT_EQ(KvSm2GetZa("", key.sm2.x, key.sm2.y, z2), KV_OK);
    // The 16-character id is the usual SM2 default; a null id must give the same hash as naming
    // it.
    ASSERT_EQ(KvSm2GetZa("1234567812345678", key.sm2.x, key.sm2.y, z3), KV_OK);
    EXPECT_EQ(0, std::memcmp(z1, z2, 32));
    EXPECT_EQ(0, std::memcmp(z1, z3, 32));
    // The changed low bit takes the point off the curve, and the user hash is refused instead of
    // being made over a bad key.
    key.sm2.y[31] ^= 1;
    EXPECT_EQ(KvSm2GetZa(nullptr, key.sm2.x, key.sm2.y, z1), KV_ERR_INVALID_DATA);
}

TEST(Asym, SizeQueriesAndUnsupported) {
    BlkAsymKeyTag sm2 = OurEcKey(KV_ASYM_SM2);
    BlkAsymKeyTag p256 = OurEcKey(KV_ASYM_SECP256R1);
    uint32_t len = 0;
    // Without an output buffer the call only reports the size, so it needs no digest and accepts a
    // length of 0 on entry.
    EXPECT_EQ(KvAsymSign(&sm2, nullptr, nullptr, &len), KV_OK);
    EXPECT_EQ(len, 64u);
    EXPECT_EQ(KvAsymSign(&p256, nullptr, nullptr, &len), KV_OK);
    EXPECT_EQ(len, 64u);
    uint8_t buf[64];
    len = sizeof(buf);
    EXPECT_EQ(KvAsymEnc(&p256, buf, 32, buf, &len), KV_ERR_NOT_SUPPORTED);
}

TEST(Ecc, UnusablePrivateKeysAreRefused) {
    // SM2 cannot invert 1 + d for d = n - 1; no curve signs with d = 0 or d >= n.
    Bytes nm1(32);
    // Relies on SM2 being entry 0 of the curve table, with its order as 64 hexadecimal digits;
    // each pair becomes one byte, "FF" giving 255.
    const char* hex = gs_pblkEccCurve[0].n;
    for (size_t i = 0; i < 32; ++i) {
        nm1[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    }
    const Bytes n = nm1;
    // The order is an odd prime, so its last byte is not 0 and the subtraction needs no borrow.
    nm1[31] -= 1;
    const Bytes zero(32, 0), e(32, 0x11);
    uint8_t r[32], s[32];
    // With d = n - 1, 1 + d equals n, which is 0 modulo n and has no inverse.
    EXPECT_EQ(KvSm2Sign(nm1.data(), e.data(), r, s), KV_ERR_INVALID_DATA);
    EXPECT_EQ(KvSm2Sign(zero.data(), e.data(), r, s), KV_ERR_INVALID_DATA);
    EXPECT_EQ(KvSm2Sign(n.data(), e.data(), r, s), KV_ERR_INVALID_DATA);
    BlkEccCtxTag* ctx = nullptr;
    ASSERT_EQ(KvEccInit(KV_ASYM_SECP256R1, &ctx), KV_OK);
    uint8_t sig[64];
    EXPECT_EQ(KvEccSign(ctx, zero.data(), e.data(), sig), KV_ERR_INVALID_DATA);
    // Scalars next to the order, where the comparison with n decides at the last byte.
    Bytes pn(32);
    MpkToBytes(ctx->n, pn.data(), 32);
    // The last byte is the lowest: delta -2 makes 0x4F, -1 makes 0x50 and 1 makes 0x52, with the
    // other 31 bytes equal to those of n.
    const auto near = [&pn](int delta) {
        Bytes v = pn;
        v[31] = static_cast<uint8_t>(v[31] + delta);  // P-256's n ends in 0x51: no carry
        return v;
    };
    // The largest d accepted is n - 2: n - 1 is refused on P-256 too, as for SM2.
    const struct {
        Bytes d;
        uint32_t rc;
    } keys[] = {{near(-2), KV_OK},
                {near(-1), KV_ERR_INVALID_DATA},
                {pn, KV_ERR_INVALID_DATA},
                {near(1), KV_ERR_INVALID_DATA},
                {Bytes(32, 0xFF), KV_ERR_INVALID_DATA}};
    for (const auto& k : keys) {
        EXPECT_EQ(KvEccSign(ctx, k.d.data(), e.data(), sig), k.rc);
    }
    // Verification refuses an r or s of n itself.
    Bytes pt(64);
    ASSERT_EQ(KvEccGetPubKey(ctx, near(-2).data(), pt.data()), KV_OK);
    ASSERT_EQ(KvEccSign(ctx, near(-2).data(), e.data(), sig), KV_OK);
    // The untouched signature has to verify first; otherwise the refusals below would prove
    // nothing.
    ASSERT_EQ(KvEccVerify(ctx, pt.data(), e.data(), sig), KV_OK);
    for (int half = 0; half < 2; ++half) {
        Bytes bad(sig, sig + 64);
        // Overwrites r (bytes 0 to 31) in the first round and s (bytes 32 to 63) in the second,
        // each time in a fresh copy, so the other half stays valid.
        std::copy(pn.begin(), pn.end(), bad.begin() + 32 * half);
        EXPECT_EQ(KvEccVerify(ctx, pt.data(), e.data(), bad.data()), KV_ERR_VERIFY_FAILED);
    }
    KvEccRelease(ctx);
}

}  // namespace
