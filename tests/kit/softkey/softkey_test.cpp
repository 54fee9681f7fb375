// The software key's operations against OpenSSL: key pairs read back by OpenSSL, signatures it
// verifies, ciphertexts it made decrypted, certificate requests it verifies, and the GM/T 0016
// blobs compared with the keys' own values.

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/rand.h>

#include <unistd.h>

#include <cstring>

#include "KitPrinted.h"
#include "softkey/drav_c_fkey.h"
#include "softkey_openssl.h"

namespace {

using namespace softkey_test;

// A key pair handed out by the kit, owned by the test.
struct HandedPair {
    Bytes pub;
    Bytes pri;
};

// Copies both halves into vectors and then releases the kit's buffers, which are gone when this
// returns. The private half goes through OPENSSL_clear_free, which wipes priLen bytes before
// releasing them.
HandedPair Take(unsigned char* pub, uint32_t pubLen, unsigned char* pri, uint32_t priLen) {
    HandedPair pair{Bytes(pub, pub + pubLen), Bytes(pri, pri + priLen)};
    OPENSSL_free(pub);
    OPENSSL_clear_free(pri, priLen);
    return pair;
}

// EXPECT rather than ASSERT, because ASSERT needs a void function. When generation fails and pub
// stays null, the caller gets an empty pair, so null pointers never reach Take.
HandedPair NewRsa(uint32_t bits) {
    unsigned char *pub = nullptr, *pri = nullptr;
    uint32_t pubLen = 0, priLen = 0;
    EXPECT_EQ(_GenRSAKeyPair(0, bits, &pub, &pubLen, &pri, &priLen), 0);
    return pub != nullptr ? Take(pub, pubLen, pri, priLen) : HandedPair{};
}

HandedPair NewSm2() {
    unsigned char *pub = nullptr, *pri = nullptr;
    uint32_t pubLen = 0, priLen = 0;
    EXPECT_EQ(_GenECCKeyPair(0, 0, &pub, &pubLen, &pri, &priLen), 0);
    return pub != nullptr ? Take(pub, pubLen, pri, priLen) : HandedPair{};
}

// The encoded public point as OpenSSL holds it. Cutting the vector to n keeps a point of another
// length from comparing equal to 65 bytes, and a failed read gives an empty vector, which equals
// no point.
Bytes PublicPoint(EVP_PKEY* key) {
    Bytes point(65);
    size_t n = 0;
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(),
                                        &n) != 1) {
        return {};
    }
    point.resize(n);
    return point;
}

// One RSA-2048 and one SM2 key for the whole suite: generation is the slow part.
class SoftKey : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture. The pairs are static because gtest builds a
    // new fixture object for each test; a test that changed them would change what later tests
    // see.
    static void SetUpTestSuite() {
        rsa_ = new HandedPair(NewRsa(2048));
        sm2_ = new HandedPair(NewSm2());
    }
    static void TearDownTestSuite() {
        delete rsa_;
        delete sm2_;
    }
    static HandedPair* rsa_;
    static HandedPair* sm2_;
};
HandedPair* SoftKey::rsa_ = nullptr;
HandedPair* SoftKey::sm2_ = nullptr;

TEST_F(SoftKey, RsaPairIsPkcs1AndItsHalvesMatch) {
    const Pkey pub = RsaPublicKey(rsa_->pub);
    const Pkey pri = PrivateKey(rsa_->pri);
    ASSERT_TRUE(pub && pri);
    EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), 2048);
    // EVP_PKEY_eq compares public components, so this shows that the private key carries the
    // modulus and exponent of the separately encoded public key.
    EXPECT_EQ(EVP_PKEY_eq(pub.get(), pri.get()), 1);
    // DER RSAPrivateKey: SEQUENCE { INTEGER 0, INTEGER n, ... }, not PKCS#8.
    EXPECT_EQ(rsa_->pri[4], 0x02);
    // For a key of this size the outer header takes four bytes, 30 82 and a two-byte length.
    // Offset 4 is therefore the INTEGER tag, 5 its length and 6 the version value.
    EXPECT_EQ(rsa_->pri[6], 0x00);
}

TEST_F(SoftKey, RsaSignaturesVerifyWithOpenSsl) {
    const Bytes message = {'s', 'o', 'f', 't', ' ', 'k', 'e', 'y'};
    const Pkey pub = RsaPublicKey(rsa_->pub);
    // Each digest code stands beside the OpenSSL digest that must verify the result. 0x10004 has
    // the low half 4 with bit 16 set as well, and expects the same SHA-256 as plain 4.
    const struct {
        uint32_t code;
        const EVP_MD* md;
    } cases[] = {{1, EVP_sm3()},    {2, EVP_sha1()},    {4, EVP_sha256()},
                 {8, EVP_sha384()}, {16, EVP_sha512()}, {0x10004, EVP_sha256()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        unsigned char prepared[FKEY_PREPARED_BUFFER];
        // Holds the capacity on the way in and the prepared length on the way out; that length is
        // then what the signing call reads. It starts afresh for each case.
        uint32_t preparedLen = sizeof(prepared);
        ASSERT_EQ(_DataOnPretreatment(message.data(), uint32_t(message.size()), prepared,
                                      &preparedLen, FKEY_KEY_RSA, c.code),
                  0);
        Bytes signature(2048);
        uint32_t signatureLen = uint32_t(signature.size());
        ASSERT_EQ(l_doRSASignHash(rsa_->pri.data(), uint32_t(rsa_->pri.size()), prepared,
                                  preparedLen, signature.data(), &signatureLen),
                  0);
        signature.resize(signatureLen);
        EXPECT_EQ(signatureLen, 256u);
        // OpenSSL hashes the original message itself here, so the check fails if either the
        // preparation or the signing step used another digest or encoding.
        EXPECT_TRUE(RsaVerifies(pub.get(), c.md, message, signature));
    }
}

TEST_F(SoftKey, SigningRefusesWhatIsNotAnRsaKey) {
    const Bytes message = {1, 2, 3};
    unsigned char prepared[FKEY_PREPARED_BUFFER];
    uint32_t preparedLen = sizeof(prepared);
    // The last two arguments are the key type and the digest code. Type 2 is refused although code
    // 4 is a good one, and then type 1 is refused because of code 64, so each error is seen alone.
    EXPECT_EQ(_DataOnPretreatment(message.data(), 3, prepared, &preparedLen, 2, 4),
              long(FKEY_E_NOT_RSA));
    EXPECT_EQ(_DataOnPretreatment(message.data(), 3, prepared, &preparedLen, 1, 64),
              long(0x8208000E));
    // preparedLen is not set again after the two refusals, so this call works with the value they
    // left in it.
    ASSERT_EQ(_DataOnPretreatment(message.data(), 3, prepared, &preparedLen, 1, 4), 0);
    Bytes signature(2048);
    // Well-formed DER, a SEQUENCE of three bytes holding INTEGER 0, but no key. It gets past a
    // check of the outer framing and has to fail on the missing key fields.
    const Bytes garbage = {0x30, 0x03, 0x02, 0x01, 0x00};
    const Bytes& sm2Key = sm2_->pri;
    for (const Bytes* key : {&sm2Key, &garbage}) {
        uint32_t signatureLen = uint32_t(signature.size());
        EXPECT_EQ(l_doRSASignHash(key->data(), uint32_t(key->size()), prepared, preparedLen,
                                  signature.data(), &signatureLen),
                  -1);
    }
    // One byte less than the 256 a 2048-bit signature takes. The vector really has 2048 bytes, so
    // only the stated length can cause the refusal.
    uint32_t tooShort = 255;
    EXPECT_EQ(l_doRSASignHash(rsa_->pri.data(), uint32_t(rsa_->pri.size()), prepared, preparedLen,
                              signature.data(), &tooShort),
              -1);
}

// OpenSSL encrypts with the public half and the kit decrypts with the private half, so the two
// must agree on the padding.
TEST_F(SoftKey, RsaSessionKeyFromOpenSslCiphertext) {
    const Pkey pub = RsaPublicKey(rsa_->pub);
    Bytes key(16);
    RAND_bytes(key.data(), 16);
    Bytes cipher = PublicCrypt(pub.get(), key);
    ASSERT_EQ(cipher.size(), 256u);
    unsigned char* plain = nullptr;
    uint32_t plainLen = 0;
    ASSERT_EQ(_GenRSASessionKey(rsa_->pri.data(), uint32_t(rsa_->pri.size()), cipher.data(),
                                uint32_t(cipher.size()), &plain, &plainLen),
              0);
    EXPECT_EQ(Bytes(plain, plain + plainLen), key);
    // The kit allocated the plain key and the caller releases it, as with the key pairs.
    OPENSSL_free(plain);
    // One flipped bit must give an error and not a wrong key. plain is set to null first, so the
    // last check shows that nothing was handed out and nothing needs freeing.
    cipher[10] ^= 1;
    plain = nullptr;
    EXPECT_EQ(_GenRSASessionKey(rsa_->pri.data(), uint32_t(rsa_->pri.size()), cipher.data(),
                                uint32_t(cipher.size()), &plain, &plainLen),
              long(FKEY_E_FAILED));
    EXPECT_EQ(plain, nullptr);
}

TEST_F(SoftKey, RsaPublicHalfAsSubjectPublicKeyInfoAndBlob) {
    const Pkey pri = PrivateKey(rsa_->pri);
    unsigned char* expected = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the output itself, hence the OPENSSL_free below.
    // It encodes only the public part, even from a private key.
    const int expectedLen = i2d_PUBKEY(pri.get(), &expected);
    Bytes spki(2048);
    uint32_t spkiLen = uint32_t(spki.size());
    ASSERT_EQ(l_exportRSAPublicKeyFromExternalKeyOutASN1(
                  rsa_->pri.data(), uint32_t(rsa_->pri.size()), spki.data(), &spkiLen),
              0);
    EXPECT_EQ(Bytes(spki.data(), spki.data() + spkiLen), Bytes(expected, expected + expectedLen));
    OPENSSL_free(expected);

    RSAPUBLICKEYBLOB blob;
    uint32_t blobLen = 0;
    ASSERT_EQ(l_exportRSAPublicKeyFromExternalKey(rsa_->pri.data(), uint32_t(rsa_->pri.size()),
                                                  &blob, &blobLen),
              0);
    // 268 is 4 bytes of AlgID, 4 of BitLen, 256 of modulus and 4 of exponent. blobLen went in as
    // 0, so the call does not read it as a capacity.
    EXPECT_EQ(blobLen, 268u);
    EXPECT_EQ(blob.AlgID, 0x00010000u);
    EXPECT_EQ(blob.BitLen, 2048u);
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pri.get(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
    Bytes modulus(256);
    // BN_bn2bin drops leading zero bytes, but a 2048-bit modulus has its top bit set and so fills
    // the 256 bytes exactly.
    BN_bn2bin(n, modulus.data());
    BN_free(n);
    EXPECT_EQ(Bytes(blob.Modulus, blob.Modulus + 256), modulus);
    // The exponent 65537 is 01 00 01 in big-endian order and sits at the front of its field,
    // unlike the SM2 numbers, which stand at the end of theirs.
    EXPECT_EQ(Bytes(blob.PublicExponent, blob.PublicExponent + 3), (Bytes{1, 0, 1}));
    EXPECT_EQ(l_exportRSAPublicKeyFromExternalKey(sm2_->pri.data(), uint32_t(sm2_->pri.size()),
                                                  &blob, &blobLen),
              long(FKEY_E_FAILED));
}

TEST_F(SoftKey, Sm2PairAndItsPublicPoint) {
    // An uncompressed point is the tag 0x04, 32 bytes of X and 32 bytes of Y.
    ASSERT_EQ(sm2_->pub.size(), 65u);
    EXPECT_EQ(sm2_->pub[0], 0x04);
    const Pkey pri = PrivateKey(sm2_->pri);
    ASSERT_TRUE(pri);
    EXPECT_EQ(EVP_PKEY_is_a(pri.get(), "SM2"), 1);
    EXPECT_EQ(PublicPoint(pri.get()), sm2_->pub);
    Bytes point(65);
    // Goes in as 0 and comes back as 65: it is output only, so a caller must bring a buffer of at
    // least 65 bytes without the call checking it.
    uint32_t pointLen = 0;
    ASSERT_EQ(l_exportSM2PublicKeyFromExternalKey(sm2_->pri.data(), uint32_t(sm2_->pri.size()),
                                                  point.data(), &pointLen),
              0);
    EXPECT_EQ(pointLen, 65u);
    EXPECT_EQ(point, sm2_->pub);
    EXPECT_EQ(l_exportSM2PublicKeyFromExternalKey(rsa_->pri.data(), uint32_t(rsa_->pri.size()),
                                                  point.data(), &pointLen),
              -1);
}

TEST(SoftKeySm2Point, ACoordinateWithALeadingZeroByteKeepsItsPlace) {
    // About one key in 128 has a coordinate below 2^248; its point is as valid as any other.
    for (int tries = 0; tries < 20000; ++tries) {
        const HandedPair pair = NewSm2();
        // With the tag at offset 0, X starts at offset 1 and Y at 33. Pairs are drawn until one of
        // these leading bytes is zero; an export that dropped it would shift the bytes behind it
        // and fail the comparison.
        if (pair.pub[1] != 0 && pair.pub[33] != 0) {
            continue;
        }
        Bytes point(65);
        uint32_t pointLen = 0;
        ASSERT_EQ(l_exportSM2PublicKeyFromExternalKey(pair.pri.data(), uint32_t(pair.pri.size()),
                                                      point.data(), &pointLen),
                  0);
        EXPECT_EQ(point, pair.pub);
        return;
    }
    // At one key in 128, 20000 tries all miss with a chance of about e^-156, so getting here
    // points at the generator and not at bad luck.
    FAIL() << "no key with a short coordinate came up";
}

TEST_F(SoftKey, Sm2SessionKeyFromOpenSslCiphertext) {
    const Pkey pri = PrivateKey(sm2_->pri);
    // SM2 masks the plaintext with a key stream made of 32-byte SM3 outputs. 16 and 1 need part of
    // one output, while 100 needs four, so the block counter is tested too.
    for (size_t length : {size_t(16), size_t(1), size_t(100)}) {
        SCOPED_TRACE(length);
        Bytes key(length);
        RAND_bytes(key.data(), int(length));
        // The private key object also holds the public point, so it serves for encrypting as well.
        // The ciphertext is then laid out as the blob that the kit reads.
        Bytes blob = Sm2CipherBlob(PublicCrypt(pri.get(), key));
        const auto* b = reinterpret_cast<const ECCCIPHERBLOB*>(blob.data());
        unsigned char* plain = nullptr;
        uint32_t plainLen = 0;
        ASSERT_EQ(demofunction(b, uint32_t(blob.size()), sm2_->pri.data(),
                               uint32_t(sm2_->pri.size()), &plain, &plainLen),
                  0);
        EXPECT_EQ(Bytes(plain, plain + plainLen), key);
        OPENSSL_free(plain);
        plain = nullptr;
        // The same blob through the second entry point, which has no output for the length; the
        // test therefore compares the length it encrypted.
        ASSERT_EQ(_GenECCSessionKey(sm2_->pri.data(), uint32_t(sm2_->pri.size()), b,
                                    uint32_t(blob.size()), &plain),
                  0);
        EXPECT_EQ(Bytes(plain, plain + length), key);
        OPENSSL_free(plain);

        // A cipher length beyond the blob, and a damaged hash, decrypt nothing.
        plain = nullptr;
        EXPECT_EQ(demofunction(b, uint32_t(blob.size() - 1), sm2_->pri.data(),
                               uint32_t(sm2_->pri.size()), &plain, &plainLen),
                  long(FKEY_E_FAILED));
        // X and Y take 64 bytes each, so the 32-byte hash covers offsets 128 to 159 and 140 lies
        // inside it. b points into this vector, which is not resized, so the next call sees the
        // change.
        blob[140] ^= 1;
        EXPECT_EQ(demofunction(b, uint32_t(blob.size()), sm2_->pri.data(),
                               uint32_t(sm2_->pri.size()), &plain, &plainLen),
                  long(FKEY_E_FAILED));
        EXPECT_EQ(plain, nullptr);
    }
}

TEST_F(SoftKey, Sm2SignatureOnADigestVerifiesWithOpenSsl) {
    const Pkey pri = PrivateKey(sm2_->pri);
    // Random bytes stand in for a digest: both sides take the 32 bytes as they are, and no message
    // or user ID is hashed.
    unsigned char e[32];
    RAND_bytes(e, sizeof e);
    ECCSIGNATUREBLOB blob;
    ASSERT_EQ(l_doSM2SignHash(sm2_->pri.data(), uint32_t(sm2_->pri.size()), e, 32, &blob), 0);
    // r has a 64-byte field and a 256-bit value right-aligned in it, so the first half is zero and
    // the number starts at offset 32. s is read the same way below.
    EXPECT_EQ(Bytes(blob.r, blob.r + 32), Bytes(32, 0));
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes over both numbers, so ECDSA_SIG_free releases them too. The detour
    // through DER is needed because EVP_PKEY_verify expects a SEQUENCE of r and s.
    ECDSA_SIG_set0(sig, BN_bin2bn(blob.r + 32, 32, nullptr), BN_bin2bn(blob.s + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLen = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);
    Pctx ctx(EVP_PKEY_CTX_new(pri.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_verify_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx.get(), der, size_t(derLen), e, 32), 1);
    e[0] ^= 1;
    // Compared with "not 1" because a failed verification may return 0 or a negative value.
    EXPECT_NE(EVP_PKEY_verify(ctx.get(), der, size_t(derLen), e, 32), 1);
    OPENSSL_free(der);
    EXPECT_EQ(l_doSM2SignHash(rsa_->pri.data(), uint32_t(rsa_->pri.size()), e, 32, &blob), -1);
    EXPECT_EQ(l_doSM2SignHash(sm2_->pri.data(), uint32_t(sm2_->pri.size()), e, 31, &blob), -1);
}

TEST(SoftKeyBlobs, Sm2PairIntoBlobsPrintsNoPrivateKey) {
    ECCPUBLICKEYBLOB pub;
    FKEY_ECCPRIVATEKEYBLOB pri;
    uint32_t pubLen = 0, priLen = 0;
    // The ASSERT inside the lambda leaves only the lambda, not the test. Output is captured on
    // both streams, and both must stay empty.
    const KitTest::Printed printed = KitTest::WhilePrinting(
        [&] { ASSERT_EQ(_GenECCKeyParforGM(0, 0, &pub, &pubLen, &pri, &priLen), 0); });
    EXPECT_EQ(printed.out + printed.err, "");
    // 4 bytes of BitLen and two 64-byte coordinates make 132; the private blob has one 64-byte
    // number and so takes 68.
    EXPECT_EQ(pubLen, 132u);
    EXPECT_EQ(priLen, 68u);
    EXPECT_EQ(pub.BitLen, 256u);
    EXPECT_EQ(pri.BitLen, 256u);
    EXPECT_EQ(Bytes(pri.PrivateKey, pri.PrivateKey + 32), Bytes(32, 0));
    // d G on OpenSSL's curve is the blob's point.
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* point = EC_POINT_new(group);
    BIGNUM* d = BN_bin2bn(pri.PrivateKey + 32, 32, nullptr);
    // With a null point and a null second factor, EC_POINT_mul computes the generator times d.
    ASSERT_EQ(EC_POINT_mul(group, point, d, nullptr, nullptr, nullptr), 1);
    Bytes expected(65);
    EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, expected.data(), 65, nullptr);
    // Rebuilds the uncompressed encoding from the blob: the tag, then the last 32 bytes of each
    // coordinate field.
    Bytes actual = {0x04};
    actual.insert(actual.end(), pub.XCoordinate + 32, pub.XCoordinate + 64);
    actual.insert(actual.end(), pub.YCoordinate + 32, pub.YCoordinate + 64);
    EXPECT_EQ(actual, expected);
    BN_clear_free(d);
    EC_POINT_free(point);
    EC_GROUP_free(group);
}

// A request of the kit read back by OpenSSL, with its subject printed one RDN after another.
struct ReadRequest {
    std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req{nullptr, X509_REQ_free};
    std::string subject;
};

// A failed request leaves req null and subject empty. Callers must check req first, since an empty
// subject is also an expected result of some texts.
ReadRequest Request(const char* dn, const Bytes& pri) {
    Bytes out(4096);
    uint32_t outLen = uint32_t(out.size());
    ReadRequest r;
    EXPECT_EQ(_GenRsaPKCS10WithDN(dn, pri.data(), uint32_t(pri.size()), out.data(), &outLen), 0);
    const unsigned char* p = out.data();
    // d2i_X509_REQ moves p past what it parsed. If p then equals the end of the output, the kit
    // wrote a single request with no bytes after it.
    r.req.reset(d2i_X509_REQ(nullptr, &p, outLen));
    EXPECT_EQ(p, out.data() + outLen) << "one DER request";
    if (r.req) {
        BIO* bio = BIO_new(BIO_s_mem());
        X509_NAME_print_ex(bio, X509_REQ_get_subject_name(r.req.get()), 0,
                           XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
        char* text = nullptr;
        const long n = BIO_get_mem_data(bio, &text);
        // The text lies in the BIO's own memory without a terminating zero, so it is copied by
        // length before the BIO goes.
        r.subject.assign(text, size_t(n));
        BIO_free(bio);
    }
    return r;
}

TEST_F(SoftKey, CertificateRequestVerifiesWithOpenSsl) {
    const ReadRequest r = Request("/C=CN/O=Example/CN=Example", rsa_->pri);
    ASSERT_TRUE(r.req);
    const Pkey pri = PrivateKey(rsa_->pri);
    EXPECT_EQ(X509_REQ_verify(r.req.get(), pri.get()), 1);
    EXPECT_EQ(X509_REQ_get_signature_nid(r.req.get()), NID_sha256WithRSAEncryption);
    // Version 0 is how PKCS#10 encodes version 1.
    EXPECT_EQ(X509_REQ_get_version(r.req.get()), 0);
    EXPECT_EQ(X509_REQ_get_attr_count(r.req.get()), 0);
    EXPECT_EQ(r.subject, "C = CN, O = Example, CN = Example");
    const ASN1_BIT_STRING* signature = nullptr;
    X509_REQ_get0_signature(r.req.get(), &signature, nullptr);
    EXPECT_EQ(ASN1_STRING_length(signature), 256);
    // Index 2 is the third entry of the subject, CN, counted from 0 in the order of the text.
    const X509_NAME_ENTRY* cn = X509_NAME_get_entry(X509_REQ_get_subject_name(r.req.get()), 2);
    EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(cn)), V_ASN1_UTF8STRING);
}

TEST_F(SoftKey, SubjectTexts) {
    // A slash starts an RDN, a plus adds to the current one and a backslash takes the next
    // character literally. An unknown type or an empty value drops only that entry. A broken text,
    // such as one with no leading slash, no equals sign, a backslash at its end or a double slash
    // inside, empties the whole subject, yet the request is still made and signed. One slash at
    // the end is accepted.
    const struct {
        const char* dn;
        const char* subject;
    } cases[] = {
        {"/CN=a+OU=b/O=c", "CN = a + OU = b, O = c"},
        {"/XX=1/CN=a", "CN = a"},
        {"/CN=/O=b", "O = b"},
        {"/CN=a\\/b\\+c", "CN = \"a/b+c\""},
        {"/2.5.4.3=dotted/organizationName=long", "CN = dotted, O = long"},
        {"/CN", ""},
        {"/CN=a\\", ""},
        {"/CN=a/", "CN = a"},
        {"/CN=a//O=b", ""},
        {"CN=a", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        const ReadRequest r = Request(c.dn, rsa_->pri);
        ASSERT_TRUE(r.req);
        EXPECT_EQ(r.subject, c.subject);
        const Pkey pri = PrivateKey(rsa_->pri);
        EXPECT_EQ(X509_REQ_verify(r.req.get(), pri.get()), 1);
    }
}

TEST_F(SoftKey, RequestFailures) {
    Bytes out(4096);
    uint32_t outLen = uint32_t(out.size());
    EXPECT_EQ(_GenRsaPKCS10WithDN("/CN=a", sm2_->pri.data(), uint32_t(sm2_->pri.size()), out.data(),
                                  &outLen),
              long(FKEY_E_FAILED));
    // The SM2 request call is expected to fail even with a matching SM2 key.
    EXPECT_EQ(_GenSm2PKCS10WithDN("/CN=a", sm2_->pri.data(), uint32_t(sm2_->pri.size()), out.data(),
                                  &outLen),
              long(FKEY_E_FAILED));
    outLen = 100;
    EXPECT_EQ(_GenRsaPKCS10WithDN("/CN=a", rsa_->pri.data(), uint32_t(rsa_->pri.size()), out.data(),
                                  &outLen),
              long(0x82080009));
    // The short answer carries the size the request needs.
    EXPECT_GT(outLen, 100u);
    // outLen still holds the size the refused call reported, and passing it back as the capacity
    // must be enough.
    EXPECT_EQ(_GenRsaPKCS10WithDN("/CN=a", rsa_->pri.data(), uint32_t(rsa_->pri.size()), out.data(),
                                  &outLen),
              0);
}

TEST(SoftKeyHelpers, HexTextAndHostFiles) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
    // Two digits for each of the three bytes and no room for a terminating zero, so 5 is refused,
    // 6 is enough and the string is built from the length.
    char text[6];
    uint32_t length = 5;
    EXPECT_EQ(l_hex2ascii(bytes, 3, text, &length), -1);
    length = 6;
    ASSERT_EQ(l_hex2ascii(bytes, 3, text, &length), 0);
    EXPECT_EQ(std::string(text, length), "00AB7F");

    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/kit_softkey_XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    EXPECT_EQ(isHasFile(path), 1);
    uint32_t size = 0;
    // A null buffer asks for the size only; the second call then passes that size along with a
    // buffer of three bytes.
    ASSERT_EQ(l_readFile(path, nullptr, &size), 0u);
    EXPECT_EQ(size, 3u);
    unsigned char content[3];
    ASSERT_EQ(l_readFile(path, content, &size), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(content), 3), "abc");
    unlink(path);
    EXPECT_EQ(isHasFile(path), 0);
    EXPECT_EQ(l_readFile(path, nullptr, &size), 0xFFFFFFFFu);
    EXPECT_EQ(QZKEY_EnumDev(nullptr, nullptr), 0);
    EXPECT_EQ(SKF_CancelWaitForDevEvent(), 0);
}

}  // namespace
