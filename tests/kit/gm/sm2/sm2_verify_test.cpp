// SM2 signature verification: the published example, OpenSSL's signatures under several user
// IDs, and the refusals (values out of range, not DER, wrong ID, message or key).
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <string>

#include "gm/sm2/sm2_ec.h"
#include "gm/sm2/sm2_verify_sig.h"
#include "ptx_gmt_examples.h"
#include "ptx_openssl_sm2.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::FromHex;
namespace gmt = ptx_test::gmt;

const Bytes kVerifyKey = FromHex(gmt::kPublicKey);
const char* const kOrder = SM2_CURVE_N;

Bytes TextBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// DER SEQUENCE { r, s } of two non-negative hexadecimal numbers.
Bytes Signature(const std::string& rHex, const std::string& sHex) {
    // BN_hex2bn allocates a number when the pointer it is given is null, so both must start that
    // way.
    BIGNUM* r = nullptr;
    BIGNUM* s = nullptr;
    BN_hex2bn(&r, rHex.c_str());
    BN_hex2bn(&s, sHex.c_str());
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes ownership of r and s here. Freeing them separately as well would
    // be a double free.
    ECDSA_SIG_set0(sig, r, s);
    // The first call with a null output just returns the length. The second writes and moves its
    // pointer past the end, so it gets the copy p.
    Bytes der(static_cast<size_t>(i2d_ECDSA_SIG(sig, nullptr)));
    uint8_t* p = der.data();
    i2d_ECDSA_SIG(sig, &p);
    ECDSA_SIG_free(sig);
    return der;
}

uint32_t Verify(const Bytes& message, const char* id, const Bytes& key, const Bytes& sig) {
    return PTX_VerifySm2SignatureWithPubKey(message.data(), static_cast<uint32_t>(message.size()),
                                            id, key.data(), 65, sig.data(),
                                            static_cast<uint32_t>(sig.size()));
}

TEST(Sm2Verify, PublishedExample) {
    const Bytes sig = Signature(gmt::kR, gmt::kS);
    // 2 + 35 + 35: both r and s have their top bit set and take 33 bytes. The hand-built variants
    // in RefusedSignatures rely on this layout.
    EXPECT_EQ(72u, sig.size());
    EXPECT_EQ(0u, Verify(TextBytes(gmt::kSignedMessage), gmt::kUserId, kVerifyKey, sig));
    // The digest form takes neither message nor ID, because e already covers both.
    EXPECT_EQ(0u, PTX_VerifySm2SignatureOnDigestWithPubKey(FromHex(gmt::kE).data(),
                                                           kVerifyKey.data(), 65, sig.data(), 72));
}

TEST(Sm2Verify, OpenSslSignaturesUnderEachUserId) {
    const auto key = ptx_test::Sm2PrivateKey(FromHex(gmt::kPrivateKey).data());
    ASSERT_TRUE(key);
    const Bytes message = TextBytes("a message signed by OpenSSL");
    // OpenSSL takes IDs below 8,191 bytes; an empty ID hashes ENTL 0000.
    for (const std::string& id : {std::string(), std::string(gmt::kUserId),
                                  std::string("ALICE123@YAHOO.COM"), std::string(8190, 'x')}) {
        SCOPED_TRACE(id.size());
        const Bytes sig =
            ptx_test::OpenSslSm2Sign(key.get(), message.data(), message.size(), id.c_str());
        ASSERT_FALSE(sig.empty());
        EXPECT_EQ(0u, Verify(message, id.c_str(), kVerifyKey, sig));
        // The signature is well formed and unchanged, so a wrong ID shows up as a failed
        // verification, 8, and not as a format error. The same holds for the changed message
        // below.
        EXPECT_EQ(8u, Verify(message, "another ID", kVerifyKey, sig));
        Bytes other = message;
        other[0] ^= 1;
        EXPECT_EQ(8u, Verify(other, id.c_str(), kVerifyKey, sig));
    }
}

TEST(Sm2Verify, RefusedSignatures) {
    const Bytes message = TextBytes(gmt::kSignedMessage);
    const Bytes good = Signature(gmt::kR, gmt::kS);
    Bytes truncated(good.begin(), good.end() - 1);
    Bytes trailing = good;
    trailing.push_back(0);
    // The same SEQUENCE with its length in the long form (BER, not DER).
    Bytes longForm = {0x30, 0x81};
    // The result starts 30 81 46: the old length byte, 70, now follows the long-form marker. The
    // content is untouched, so a lenient parser would accept it.
    longForm.insert(longForm.end(), good.begin() + 1, good.end());
    // r written as a negative INTEGER (its leading zero byte dropped).
    Bytes negative = {0x30, 0x45, 0x02, 0x20};
    // Skips 30 46 02 21 00 and puts the shorter header in front: the body falls from 70 to 69
    // bytes and r from 33 to 32. Its top bit is set, so it now reads as negative.
    negative.insert(negative.end(), good.begin() + 5, good.end());
    // r + s = n makes t = 0.
    BIGNUM *n = nullptr, *r = nullptr;
    BN_hex2bn(&n, kOrder);
    BN_hex2bn(&r, gmt::kR);
    // n now holds n - r, the s that makes r + s a multiple of the order. With t = 0 the public key
    // would drop out of the verification equation, so the case has to be refused on its own.
    BN_sub(n, n, r);
    char* complement = BN_bn2hex(n);
    // The codes split the cases: 7 for bytes that are not a strict DER signature, 8 for a readable
    // signature whose values are out of range or do not verify. An empty signature counts as bad
    // encoding, not as a bad argument.
    const struct {
        const char* name;
        Bytes sig;
        uint32_t rc;
    } cases[] = {
        {"r = 0", Signature("0", gmt::kS), 8},
        {"s = 0", Signature(gmt::kR, "0"), 8},
        {"r = n", Signature(kOrder, gmt::kS), 8},
        {"s = n", Signature(gmt::kR, kOrder), 8},
        {"negative r", negative, 7},
        {"r + s = n", Signature(gmt::kR, complement), 8},
        {"s of another signature", Signature(gmt::kR, gmt::kR), 8},
        {"truncated", truncated, 7},
        {"trailing byte", trailing, 7},
        {"long-form length", longForm, 7},
        {"empty", Bytes(), 7},
    };
    // The table already holds the encoded signatures, so the string and the numbers are no longer
    // needed.
    OPENSSL_free(complement);
    BN_free(n);
    BN_free(r);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, Verify(message, gmt::kUserId, kVerifyKey, c.sig));
    }
}

TEST(Sm2Verify, KeyNotOnTheCurve) {
    Bytes key = kVerifyKey;
    // Flips the lowest bit of y and leaves x alone. Verification answers with its ordinary 8,
    // whereas encryption reports 9 for a key off the curve.
    key[64] ^= 1;
    EXPECT_EQ(
        8u, Verify(TextBytes(gmt::kSignedMessage), gmt::kUserId, key, Signature(gmt::kR, gmt::kS)));
}

TEST(Sm2Verify, CertificateForms) {
    const auto key = ptx_test::Sm2PrivateKey(FromHex(gmt::kPrivateKey).data());
    ASSERT_TRUE(key);
    const Bytes cert = ptx_test::SelfSignedCertificate(key.get());
    const Bytes message = TextBytes("signed for a certificate");
    // The certificate forms have no ID parameter, so the signature is made with the helper's
    // default ID. The two defaults have to agree for the calls below to return 0.
    const Bytes sig = ptx_test::OpenSslSm2Sign(key.get(), message.data(), message.size());
    const uint32_t m = static_cast<uint32_t>(message.size());
    const uint32_t s = static_cast<uint32_t>(sig.size());
    EXPECT_EQ(0u, PTX_VerifySm2Signature(message.data(), m, cert.data(),
                                         static_cast<uint32_t>(cert.size()), sig.data(), s));
    ptx_test::TempDir dir;
    ptx_test::WriteFileBytes(dir.File("c.der"), cert);
    EXPECT_EQ(0u, PTX_VerifySm2SignatureWithCertFile(message.data(), m, dir.File("c.der").c_str(),
                                                     sig.data(), s));
    // Leaving off the last message byte shows that the key was read from the file and the
    // signature really checked against the message.
    EXPECT_EQ(8u, PTX_VerifySm2SignatureWithCertFile(message.data(), m - 1,
                                                     dir.File("c.der").c_str(), sig.data(), s));
    EXPECT_EQ(2u, PTX_VerifySm2SignatureWithCertFile(message.data(), m, dir.File("no").c_str(),
                                                     sig.data(), s));
    // The signature stands in for the certificate: it is valid DER and a SEQUENCE too, but not a
    // certificate, hence 5.
    EXPECT_EQ(5u, PTX_VerifySm2Signature(message.data(), m, sig.data(), s, sig.data(), s));
}

}  // namespace
