// The SM2 curve, the SM3 key derivation, the Z and e digests and the keys of certificates,
// against OpenSSL's built-in SM2 curve and X9.63 KDF and the published example.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>

#include <string>

#include "gm/sm2/get_pub_key.h"
#include "gm/sm2/kdf.h"
#include "gm/primitives/preprocess_sm3.h"
#include "gm/sm2/sm2_ec.h"
#include "ptx_gmt_examples.h"
#include "ptx_openssl_sm2.h"
#include "ptx_test_support.h"

namespace {

using ptx_test::Bytes;
using ptx_test::FromHex;
using ptx_test::ToHex;

const Bytes kKey = FromHex(ptx_test::gmt::kPublicKey);

// Repeatable filler: 1, 14, 27 and so on for the default seed. A different seed gives a second
// input that cannot be mistaken for the first when arguments are swapped.
Bytes Seq(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 13);
    }
    return b;
}

// OpenSSL's X9.63 KDF with SM3: the same construction, counter from 1.
Bytes OpenSslKdf(const Bytes& z, const Bytes& info, size_t length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    // The array holds pointers into z and info, not copies, so both must stay alive until the
    // derive call is done. A size of 0 for the digest name lets OpenSSL measure the string, and
    // the end marker is what stops it reading the array.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SM3"), 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(z.data()),
                                          z.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end()};
    Bytes out(length);
    // EXPECT rather than ASSERT, because the function returns a value. After a failure the result
    // is still returned and the comparison in the test fails as well.
    EXPECT_EQ(1, EVP_KDF_derive(ctx, out.data(), length, params));
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

TEST(Sm2Curve, IsOpenSslsBuiltInSm2Curve) {
    EC_GROUP* ours = CreateSm2EllipticCurveGroup();
    ASSERT_NE(nullptr, ours);
    EC_GROUP* theirs = EC_GROUP_new_by_curve_name(NID_sm2);
    // EC_GROUP_cmp returns 0 for equal groups, 1 for different ones and -1 on an error, so
    // comparing with 0 also catches a failed comparison.
    EXPECT_EQ(0, EC_GROUP_cmp(ours, theirs, nullptr));
    EC_GROUP_free(theirs);
    EC_GROUP_free(ours);
}

TEST(Sm2Kdf, MatchesOpenSslX963KdfWithSm3) {
    // Output lengths 31, 32 and 33 surround one SM3 digest; 100 takes three whole digests and 4
    // bytes of a fourth, and 65 two and one byte. 64 is the size of x || y, and the last row adds
    // shared info, which the others leave empty.
    const struct {
        size_t z, info, out;
    } cases[] = {{64, 0, 1}, {64, 0, 31}, {64, 0, 32}, {64, 0, 33}, {64, 0, 100}, {20, 7, 65}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.z << "/" << c.info << "/" << c.out);
        const Bytes z = Seq(c.z), info = Seq(c.info, 9);
        Bytes out(c.out);
        ASSERT_EQ(0u, ECDH_KDF_X9_62_COMPUTE(out.data(), static_cast<uint32_t>(c.out), z.data(),
                                             static_cast<uint32_t>(c.z), info.data(),
                                             static_cast<uint32_t>(c.info)));
        EXPECT_EQ(ToHex(OpenSslKdf(z, info, c.out)), ToHex(out));
    }
}

TEST(Sm2Kdf, EmptyOutputAndLimits) {
    const Bytes z = Seq(64);
    Bytes out(4, 0xEE);
    // Asking for nothing succeeds and must leave the buffer alone, as the fill shows on the next
    // line.
    EXPECT_EQ(0u, ECDH_KDF_X9_62_COMPUTE(out.data(), 0, z.data(), 64, nullptr, 0));
    EXPECT_EQ(Bytes(4, 0xEE), out);
    // One more than 2^30. It is tried in turn as the output, secret and info length while the real
    // buffers hold 4 and 64 bytes, so the refusal has to come before any of them is read or
    // written to that length.
    const uint32_t tooLong = (1u << 30) + 1;
    EXPECT_EQ(0xFFFFFFFFu, ECDH_KDF_X9_62_COMPUTE(out.data(), tooLong, z.data(), 64, nullptr, 0));
    EXPECT_EQ(0xFFFFFFFFu, ECDH_KDF_X9_62_COMPUTE(out.data(), 4, z.data(), tooLong, nullptr, 0));
    EXPECT_EQ(0xFFFFFFFFu, ECDH_KDF_X9_62_COMPUTE(out.data(), 4, z.data(), 64, z.data(), tooLong));
}

TEST(Sm2Digest, PublishedZAndE) {
    uint8_t z[32], e[32];
    // Z depends on the ID and the key alone, while e also takes in the message. Checking Z first
    // tells a wrong identity hash from a wrong message hash.
    ASSERT_EQ(0u, ComputeUserIdSm3Digest(ptx_test::gmt::kUserId, kKey.data(), 65, z));
    EXPECT_EQ(ptx_test::gmt::kZ, ToHex(z, 32));
    const std::string m = ptx_test::gmt::kSignedMessage;
    ASSERT_EQ(0u, PTX_ComputePreprocessSm3Digest(ptx_test::gmt::kUserId, kKey.data(), 65,
                                                 reinterpret_cast<const uint8_t*>(m.data()),
                                                 static_cast<uint32_t>(m.size()), e));
    EXPECT_EQ(ptx_test::gmt::kE, ToHex(e, 32));
}

TEST(Sm2Digest, StreamingEqualsOneShot) {
    const Bytes message = Seq(1000);
    uint8_t expected[32];
    ASSERT_EQ(0u, PTX_ComputePreprocessSm3Digest("ALICE123@YAHOO.COM", kKey.data(), 65,
                                                 message.data(), 1000, expected));
    // 64 is the SM3 block size, 7 never lines up with it until late and leaves a last piece of 6
    // bytes, 999 leaves a last piece of 1, and 1000 is the whole message in one update.
    for (const size_t piece : {1, 7, 64, 999, 1000}) {
        SCOPED_TRACE(piece);
        // Each round gets its own context from init and does not touch it again after final.
        PTX_SM3_CTX* ctx = nullptr;
        ASSERT_EQ(0u,
                  PTX_ComputePreprocessSm3Digest_init("ALICE123@YAHOO.COM", kKey.data(), 65, &ctx));
        for (size_t at = 0; at < message.size(); at += piece) {
            // The last piece is cut to what remains; without this the update would read past the
            // end of the message.
            const size_t n = std::min(piece, message.size() - at);
            ASSERT_EQ(0u, PTX_ComputePreprocessSm3Digest_update(ctx, message.data() + at,
                                                                static_cast<uint32_t>(n)));
        }
        uint8_t e[32];
        ASSERT_EQ(0u, PTX_ComputePreprocessSm3Digest_final(ctx, e));
        EXPECT_EQ(ToHex(expected, 32), ToHex(e, 32));
    }
}

TEST(Sm2Digest, UserIdLengthLimit) {
    // ENTL holds the length in bits in 16 bits: 8,191 bytes is the longest ID.
    uint8_t z[32];
    // 8191 bytes are 65528 bits, which fits 16 bits. 8192 bytes are 65536 bits, which would wrap
    // to 0 in the field, so that ID is refused rather than hashed with a false length.
    EXPECT_EQ(0u, ComputeUserIdSm3Digest(std::string(8191, 'i').c_str(), kKey.data(), 65, z));
    // The first call left a valid digest in z. Filling it again means that the zeros found after
    // the failure were written by the failing call.
    std::fill(z, z + 32, 0xAA);
    EXPECT_EQ(6u, ComputeUserIdSm3Digest(std::string(8192, 'i').c_str(), kKey.data(), 65, z));
    EXPECT_EQ(Bytes(32, 0), Bytes(z, z + 32));
    uint8_t e[32] = {};
    // A null message of length 0 gets as far as the ID check here, so it is not itself an argument
    // error.
    EXPECT_EQ(6u, PTX_ComputePreprocessSm3Digest(std::string(8192, 'i').c_str(), kKey.data(), 65,
                                                 nullptr, 0, e));
    // The address of e serves as a marker for the pointer's old value. It is compared and never
    // dereferenced, and it would catch both a new context and a reset to null.
    PTX_SM3_CTX* ctx = reinterpret_cast<PTX_SM3_CTX*>(&e);
    EXPECT_EQ(6u, PTX_ComputePreprocessSm3Digest_init(std::string(8192, 'i').c_str(), kKey.data(),
                                                      65, &ctx));
    EXPECT_EQ(reinterpret_cast<PTX_SM3_CTX*>(&e), ctx);  // nothing handed out
}

TEST(Sm2Digest, NullArguments) {
    uint8_t z[32];
    EXPECT_EQ(1u, ComputeUserIdSm3Digest(nullptr, kKey.data(), 65, z));
    EXPECT_EQ(1u, ComputeUserIdSm3Digest("id", nullptr, 65, z));
    // A null message counts as an error because its length is 3. The next call passes null with
    // length 0, so there the null output is left as the cause.
    EXPECT_EQ(1u, PTX_ComputePreprocessSm3Digest("id", kKey.data(), 65, nullptr, 3, z));
    EXPECT_EQ(1u, PTX_ComputePreprocessSm3Digest("id", kKey.data(), 65, nullptr, 0, nullptr));
    EXPECT_EQ(1u, PTX_ComputePreprocessSm3Digest_init("id", kKey.data(), 65, nullptr));
}

// Gives each test a fresh SM2 key and a certificate signed with it. A failed assertion in SetUp
// keeps the test body from running, so the bodies use both members without checking them.
class Sm2Certificates : public testing::Test {
protected:
    void SetUp() override {
        sm2Key_ = ptx_test::Sm2PrivateKey(FromHex(ptx_test::gmt::kPrivateKey).data());
        ASSERT_TRUE(sm2Key_);
        sm2Cert_ = ptx_test::SelfSignedCertificate(sm2Key_.get());
        ASSERT_FALSE(sm2Cert_.empty());
    }
    ptx_test::Pkey sm2Key_;
    Bytes sm2Cert_;
};

TEST_F(Sm2Certificates, KeyOfCertificateAndFile) {
    uint8_t key[65];
    // length goes in as the capacity and comes back as the size of the key, so it is set again
    // before the file form is called.
    uint32_t length = sizeof key;
    ASSERT_EQ(0u,
              GetSm2PubKey(sm2Cert_.data(), static_cast<uint32_t>(sm2Cert_.size()), key, &length));
    EXPECT_EQ(65u, length);
    EXPECT_EQ(ptx_test::gmt::kPublicKey, ToHex(key, 65));

    ptx_test::TempDir dir;
    ptx_test::WriteFileBytes(dir.File("cert.der"), sm2Cert_);
    length = sizeof key;
    // Wipes the key found above, so that the match after the file call can come from the file
    // alone.
    std::fill(key, key + 65, 0);
    ASSERT_EQ(0u, GetSm2PubKeyFromCertFile(dir.File("cert.der").c_str(), key, &length));
    EXPECT_EQ(ptx_test::gmt::kPublicKey, ToHex(key, 65));
    EXPECT_EQ(2u, GetSm2PubKeyFromCertFile(dir.File("missing.der").c_str(), key, &length));
}

TEST_F(Sm2Certificates, LengthQueryShortBufferAndGarbage) {
    const uint32_t n = static_cast<uint32_t>(sm2Cert_.size());
    uint32_t length = 0;
    // A null buffer turns the call into a length query: it succeeds although length is 0 on entry
    // and reports 65.
    EXPECT_EQ(0u, GetSm2PubKey(sm2Cert_.data(), n, nullptr, &length));
    EXPECT_EQ(65u, length);
    // One byte less than a key. The call must report the 65 it needs and write no partial key.
    uint8_t key[64] = {};
    length = sizeof key;
    EXPECT_EQ(25u, GetSm2PubKey(sm2Cert_.data(), n, key, &length));
    EXPECT_EQ(65u, length);
    EXPECT_EQ(Bytes(64, 0), Bytes(key, key + 64));
    // Dropping one byte makes the certificate's outer length run past the data. The null buffer
    // shows that parsing comes before the answer to a length query.
    EXPECT_EQ(5u, GetSm2PubKey(sm2Cert_.data(), n - 1, nullptr, &length));
    // The pattern starts with 01, which is not the tag of a SEQUENCE, so it fails as a certificate
    // at its first byte.
    const Bytes garbage = Seq(300);
    EXPECT_EQ(5u, GetSm2PubKey(garbage.data(), 300, nullptr, &length));
    EXPECT_EQ(1u, GetSm2PubKey(nullptr, 300, nullptr, &length));
}

TEST_F(Sm2Certificates, OnlyA65ByteKeyServesAsSm2Key) {
    EVP_PKEY* rsa = EVP_RSA_gen(1024);
    ASSERT_NE(nullptr, rsa);
    const Bytes rsaCert = ptx_test::SelfSignedCertificate(rsa);
    // The certificate is held as plain bytes by now, so the key can go before the checks.
    EVP_PKEY_free(rsa);
    uint8_t key[65];
    EXPECT_EQ(0u, gm::sm2::KeyRef::Certificate(sm2Cert_.data(), sm2Cert_.size()).Resolve(key));
    // This certificate is well formed, but its key is no 65-byte point. It gets the same 5 as
    // unparsable data, so the code alone does not tell a caller which of the two it was.
    EXPECT_EQ(5u, gm::sm2::KeyRef::Certificate(rsaCert.data(), rsaCert.size()).Resolve(key));
    // A null path is an argument error, 1, unlike the 2 for a path that names no file.
    EXPECT_EQ(1u, gm::sm2::KeyRef::CertificateFile(nullptr).Resolve(key));
}

}  // namespace
