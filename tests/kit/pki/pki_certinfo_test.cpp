// Certificate items and signature checks on certificates the openssl command made, each item
// compared with what OpenSSL reads from the same certificate, and signatures of OpenSSL (RSA with
// each digest, SM2 with the default ID) checked good and bad.

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string>

#include "PkiPeers.h"
#include "base/drav_c_codes.h"
#include "pki/certinfo/drav_c_cert.h"

namespace {

using namespace PkiTest;

// The function-local static is built on the first call and then shared by every test in the
// process, so the certificates are made once. The reference is const: a test that needs an altered
// certificate changes its own copy.
const CPkiCerts& Certs() {
    static const CPkiCerts certs;
    return certs;
}

// The helpers are static and take the certificate as an argument, so the fixture holds no state of
// its own and works the same for fixtures derived from it.
class CertInfo : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies use the
    // certificates without checking again that they exist.
    void SetUp() override { ASSERT_TRUE(Certs().Ready()) << Certs().Error(); }

    // The item into a buffer of `capacity`: the result, and the bytes written.
    static long Item(uint32_t item, const Bytes& cert, Bytes* out, uint32_t capacity = 4096) {
        // The length goes in as the capacity and comes back as the size. On any error the buffer
        // is emptied below, so a caller cannot mistake the 0xEE filler for a result.
        out->assign(capacity, 0xEE);
        uint32_t length = capacity;
        const long rc = DRAV_C_GetCertInfoWithItemNo(item, cert.data(), uint32_t(cert.size()),
                                                     out->data(), &length);
        out->resize(rc == 0 ? length : 0);
        return rc;
    }
    // EXPECT is used because a fatal gtest assertion needs a function returning void. When the
    // call fails, Item leaves the buffer empty, so the caller's comparison with non-empty text
    // fails as well.
    static std::string ItemText(uint32_t item, const Bytes& cert) {
        Bytes out;
        EXPECT_EQ(Item(item, cert, &out), 0) << item;
        return TextOf(out);
    }
    static long ByOid(const char* oid, const Bytes& cert, Bytes* out, uint32_t capacity = 512) {
        out->assign(capacity, 0);
        uint32_t length = capacity;
        const long rc = DRAV_C_GetCertInfoWithOID(oid, cert.data(), uint32_t(cert.size()),
                                                  out->data(), &length);
        // Unlike Item, a buffer that is too small still yields the reported length, so out.size()
        // tells the caller the size needed. With capacity 9 and a ten-byte value, out ends up ten
        // bytes long and only its size has a meaning.
        out->resize(rc == 0 ? length : (rc == long(DRAV_E_BUFFER_TOO_SMALL) ? length : 0));
        return rc;
    }
};

// The 14-digit local time of an ASN.1 time as OpenSSL reads it.
std::string LocalTime(const ASN1_TIME* time) {
    // The route is ASN.1 time, UTC fields, time_t, local fields. timegm reads the fields as UTC;
    // mktime would take them as local time and shift the result by the zone's offset. In a zone
    // eight hours ahead of UTC, midnight UTC becomes 080000 on the same date.
    struct tm utc = {};
    ASN1_TIME_to_tm(time, &utc);
    const time_t t = timegm(&utc);
    struct tm local = {};
    localtime_r(&t, &local);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return text;
}

// Runs the same expectations over both certificates; only the signature algorithm name and the
// form of the public key differ between them.
TEST_F(CertInfo, ItemsMatchWhatOpenSslReads) {
    for (const Bytes* cert : {&Certs().Rsa(), &Certs().Sm2()}) {
        // Compares addresses, not contents. This works because Certs() returns the same object on
        // each call.
        const bool sm2 = cert == &Certs().Sm2();
        SCOPED_TRACE(sm2 ? "SM2" : "RSA");
        const Cert x = ParseCert(*cert);
        ASSERT_TRUE(x);
        EXPECT_EQ(ItemText(1, *cert), "2");
        // The leading zero is kept: each serial byte gives two upper-case hexadecimal digits, so
        // 0x0A is "0A" and not "A".
        EXPECT_EQ(ItemText(2, *cert), "0A1B2C3D4E");
        EXPECT_EQ(ItemText(3, *cert), sm2 ? "SM2-with-SM3" : "sha256WithRSAEncryption");
        // Issuer and subject attributes, the first CN of two.
        const char* expected[] = {"CN",    "Kit Org", "Kit Unit",       "Beijing",
                                  "First", "Haidian", "kit@example.org"};
        // Issuer items 4 to 10 and subject items 13 to 19 run in the same attribute order and hold
        // the same values here. For i = 4 the items are 8 and 17, and both give "First", the
        // common name; the "CN" at index 0 is an attribute's value.
        for (uint32_t i = 0; i < 7; ++i) {
            EXPECT_EQ(ItemText(4 + i, *cert), expected[i]) << 4 + i;
            EXPECT_EQ(ItemText(13 + i, *cert), expected[i]) << 13 + i;
        }
        EXPECT_EQ(ItemText(11, *cert), LocalTime(X509_get0_notBefore(x.get())));
        EXPECT_EQ(ItemText(12, *cert), LocalTime(X509_get0_notAfter(x.get())));
        EXPECT_EQ(ItemText(66, *cert), "1.2.3.5");

        // The key: the SM2 point, or the DER RSAPublicKey.
        EVP_PKEY* key = X509_get0_pubkey(x.get());
        Bytes expectedKey;
        if (sm2) {
            // An uncompressed point on a 256-bit curve takes 65 bytes: the leading 0x04, then 32
            // bytes each for x and y.
            expectedKey.resize(65);
            size_t n = 0;
            EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY,
                                            expectedKey.data(), expectedKey.size(), &n);
            // n stays 0 if OpenSSL cannot give the point, so the expected key becomes empty and
            // the comparison fails instead of running against zero bytes.
            expectedKey.resize(n);
        } else {
            unsigned char* der = nullptr;
            // With a null pointer passed in, i2d_PublicKey allocates the buffer itself, and the
            // caller must release it with OPENSSL_free. For RSA it writes just the modulus and
            // exponent, without the SubjectPublicKeyInfo wrapper.
            const int n = i2d_PublicKey(key, &der);
            expectedKey.assign(der, der + n);
            OPENSSL_free(der);
        }
        Bytes out;
        ASSERT_EQ(Item(20, *cert, &out), 0);
        EXPECT_EQ(out, expectedKey);
    }
}

// Tells apart three kinds of failure: an item number that is not supported, an item the
// certificate does not contain, and input that is not exactly one certificate.
TEST_F(CertInfo, ItemErrorsAndCapacities) {
    const Bytes& cert = Certs().Rsa();
    Bytes out;
    struct Case {
        const char* name;
        uint32_t item;
        const Bytes* cert;
        long rc;
    };
    const Bytes garbage = BytesOf("not a certificate");
    const Pkey key = NewRsaKey(1024);
    // Issued with a common name alone, so lookups of the mail and organisation attributes reach a
    // valid name and find nothing there.
    const Bytes cnOnly = IssueCert(key.get(), key.get(), "cn only");
    Bytes trailing = cert;
    // The certificate in front is still well formed. The expected -1 shows that the whole input
    // must be used up, not just its beginning.
    trailing.push_back(0);
    const Case cases[] = {
        {"unknown item", 21, &cert, long(DRAV_E_INVALID_ARGUMENT)},
        {"item 0", 0, &cert, long(DRAV_E_INVALID_ARGUMENT)},
        {"no policies", 66, &Certs().Bare(), long(DRAV_E_EXTENSION)},
        {"no mail attribute", 10, &cnOnly, long(DRAV_E_NAME_ATTRIBUTE)},
        {"no subject O", 14, &cnOnly, long(DRAV_E_NAME_ATTRIBUTE)},
        {"not a certificate", 1, &garbage, -1},
        {"trailing bytes", 1, &trailing, -1},
    };
    // Item's default capacity of 4096 leaves room for the values, so the size check does not hide
    // the error each row expects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Item(c.item, *c.cert, &out), c.rc);
    }

    // Every item checks its capacity and names the size it needs; a null buffer asks for it.
    for (uint32_t item : {1u, 2u, 3u, 8u, 11u, 20u, 66u}) {
        SCOPED_TRACE(item);
        uint32_t needed = 0;
        ASSERT_EQ(DRAV_C_GetCertInfoWithItemNo(item, cert.data(), uint32_t(cert.size()), nullptr,
                                               &needed),
                  0);
        // The size must be at least 1 here: needed is unsigned, and subtracting from zero would
        // wrap round to a huge allocation.
        Bytes small(needed - 1, 0xEE);
        uint32_t length = needed - 1;
        EXPECT_EQ(DRAV_C_GetCertInfoWithItemNo(item, cert.data(), uint32_t(cert.size()),
                                               small.data(), &length),
                  long(DRAV_E_BUFFER_TOO_SMALL));
        EXPECT_EQ(length, needed);
        // The filler must be intact, which means the size is checked before the first byte is
        // copied and no truncated value is left behind.
        EXPECT_EQ(small, Bytes(needed - 1, 0xEE)) << "nothing written";
        // The other side of the boundary: a capacity equal to the reported size is enough, with no
        // spare byte required.
        Bytes exact(needed);
        length = needed;
        EXPECT_EQ(DRAV_C_GetCertInfoWithItemNo(item, cert.data(), uint32_t(cert.size()),
                                               exact.data(), &length),
                  0);
    }
    // The serial's five bytes take ten hexadecimal characters: five is too small.
    EXPECT_EQ(Item(2, cert, &out, 5), long(DRAV_E_BUFFER_TOO_SMALL));
}

TEST_F(CertInfo, UnknownSignatureAlgorithmAsDottedText) {
    const Pkey key = NewRsaKey(1024);
    Cert x = ParseCert(IssueCert(key.get(), key.get(), "odd"));
    ASSERT_TRUE(x);
    const X509_ALGOR* algorithm = nullptr;
    // Returns a pointer to the outer signature algorithm inside x, not a copy, so the change below
    // alters the certificate itself. The cast is needed because OpenSSL hands it out as const.
    X509_get0_signature(nullptr, &algorithm, x.get());
    // The final 1 makes OBJ_txt2obj accept only dotted numbers, not names. X509_ALGOR_set0 takes
    // ownership of the new object, so the test must not free it.
    X509_ALGOR_set0(const_cast<X509_ALGOR*>(algorithm), OBJ_txt2obj("1.3.6.1.4.1.55555.9", 1),
                    V_ASN1_NULL, nullptr);
    // The certificate is encoded again after the change. Its signature was made under the former
    // algorithm, so the lookups below must work without verifying it.
    const Bytes odd = CertDer(x.get());
    EXPECT_EQ(ItemText(3, odd), "1.3.6.1.4.1.55555.9");
    // Not one of the RSA algorithms: the SM2 kind.
    EXPECT_EQ(drav_c_cert_getAlgoIDWithCert(odd.data(), uint32_t(odd.size())), DRAV_CERT_KIND_SM2);
}

TEST_F(CertInfo, ExtensionsByOid) {
    for (const Bytes* cert : {&Certs().Rsa(), &Certs().Sm2()}) {
        Bytes out;
        struct Case {
            const char* oid;
            std::string value;
        };
        // Listed OIDs give the PrintableString's characters; others the extnValue bytes.
        const Case cases[] = {
            {"2.5.29.18", "Kit Issuer"},
            {"1.2.156.112570.12.101", "GJJ:0042"},
            {"1.3.6.1.4.1.55555.1", std::string("\x0c\x05plain", 7)},
            {"1.2.156.1.8888.1", "member one"},
            {"1.2.156.1.8888.2", "member two"},
        };
        // The third row shows the raw form: tag 0x0c, length 5 and the five characters of "plain",
        // seven bytes in all. The other rows come back without tag and length. The last two OIDs
        // name members held inside one container extension.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.oid);
            ASSERT_EQ(ByOid(c.oid, *cert, &out), 0);
            EXPECT_EQ(TextOf(out), c.value);
        }
        // Size query and a short buffer name the length.
        uint32_t length = 0;
        EXPECT_EQ(DRAV_C_GetCertInfoWithOID("2.5.29.18", cert->data(), uint32_t(cert->size()),
                                            nullptr, &length),
                  0);
        // "Kit Issuer" has ten characters, so the length counts no terminating null.
        EXPECT_EQ(length, 10u);
        EXPECT_EQ(ByOid("2.5.29.18", *cert, &out, 9), long(DRAV_E_BUFFER_TOO_SMALL));
        EXPECT_EQ(out.size(), 10u);
    }
    Bytes out;
    const std::string tooLong(128, '1');
    struct Case {
        const char* name;
        const char* oid;
        const Bytes* cert;
        long rc;
    };
    const Bytes garbage = BytesOf("xx");
    // Input that is not a certificate gives the extension error here, where the item lookup
    // returns -1. A null OID gives that error too, while OID text that is too long or malformed
    // counts as an invalid argument.
    const Case cases[] = {
        {"absent extension", "1.2.156.112570.12.102", &Certs().Rsa(), long(DRAV_E_EXTENSION)},
        {"absent member", "1.2.156.1.8888.3", &Certs().Rsa(), long(DRAV_E_EXTENSION)},
        {"no container", "1.2.156.1.8888.1", &Certs().Bare(), long(DRAV_E_EXTENSION)},
        {"no extensions", "2.5.29.18", &Certs().Bare(), long(DRAV_E_EXTENSION)},
        {"null OID", nullptr, &Certs().Rsa(), long(DRAV_E_EXTENSION)},
        {"not a certificate", "2.5.29.18", &garbage, long(DRAV_E_EXTENSION)},
        {"OID too long", tooLong.c_str(), &Certs().Rsa(), long(DRAV_E_INVALID_ARGUMENT)},
        {"not an OID", "1..x", &Certs().Rsa(), long(DRAV_E_INVALID_ARGUMENT)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ByOid(c.oid, *c.cert, &out), c.rc);
    }
}

TEST_F(CertInfo, SubjectAndIssuerNames) {
    const Bytes& cert = Certs().Rsa();
    const Cert x = ParseCert(cert);
    unsigned char* der = nullptr;
    // The expected value is the complete DER encoding of the name, tag and length included, not a
    // printable form.
    const int n = i2d_X509_NAME(X509_get_subject_name(x.get()), &der);
    const Bytes name(der, der + n);
    OPENSSL_free(der);
    Bytes subject(1024), issuer(1024);
    uint32_t subjectLength = 1024, issuerLength = 1024;
    ASSERT_EQ(
        DRAV_C_GetSubNameAndIssNameFromCert(cert.data(), uint32_t(cert.size()), subject.data(),
                                            &subjectLength, issuer.data(), &issuerLength),
        0);
    // Both lengths went in as capacities of 1024 and came back as the sizes written, so only that
    // part of each buffer is compared.
    EXPECT_EQ(Bytes(subject.begin(), subject.begin() + subjectLength), name);
    EXPECT_EQ(Bytes(issuer.begin(), issuer.begin() + issuerLength), name);
    // One short capacity: nothing written, both sizes named.
    uint32_t shortLength = subjectLength - 1;
    // The first call replaced this capacity with the issuer's size. Restoring it leaves the
    // subject buffer as the only one that is short.
    issuerLength = 1024;
    Bytes untouched(1024, 0xEE);
    EXPECT_EQ(
        DRAV_C_GetSubNameAndIssNameFromCert(cert.data(), uint32_t(cert.size()), untouched.data(),
                                            &shortLength, issuer.data(), &issuerLength),
        long(DRAV_E_BUFFER_TOO_SMALL));
    EXPECT_EQ(shortLength, name.size());
    EXPECT_EQ(untouched, Bytes(1024, 0xEE));
    const Bytes garbage = BytesOf("xx");
    EXPECT_EQ(DRAV_C_GetSubNameAndIssNameFromCert(garbage.data(), 2, subject.data(), &subjectLength,
                                                  issuer.data(), &issuerLength),
              long(DRAV_E_INVALID_ARGUMENT));
}

TEST_F(CertInfo, KindOfCertificate) {
    EXPECT_EQ(drav_c_cert_getAlgoIDWithCert(Certs().Rsa().data(), uint32_t(Certs().Rsa().size())),
              DRAV_CERT_KIND_RSA);
    EXPECT_EQ(drav_c_cert_getAlgoIDWithCert(Certs().Sm2().data(), uint32_t(Certs().Sm2().size())),
              DRAV_CERT_KIND_SM2);
    // Ten bytes cut the certificate off inside its DER structure, so it cannot be parsed and has
    // no kind.
    EXPECT_EQ(drav_c_cert_getAlgoIDWithCert(Certs().Rsa().data(), 10), DRAV_CERT_KIND_NONE);
}

// Adds nothing to its base; it gives the signature tests their own suite name and keeps the
// readiness check in SetUp.
class SignatureCheck : public CertInfo {};

// Returns the library's own code, 0 for a good signature, so tests can tell a refusal from other
// errors.
long Verify(const Bytes& cert, const Bytes& data, const Bytes& signature, uint32_t hash) {
    return DRAV_C_VerifySignWithCert(cert.data(), uint32_t(cert.size()), data.data(),
                                     uint32_t(data.size()), signature.data(),
                                     uint32_t(signature.size()), hash);
}

TEST_F(SignatureCheck, RsaWithEachDigest) {
    const Pkey key = NewRsaKey(2048);
    const Pkey caKey = NewRsaKey(2048);
    // The signer's certificate is issued by a different key, so a check that used the issuer's key
    // by mistake would fail here.
    const Bytes cert = IssueCert(key.get(), caKey.get(), "rsa signer");
    const Bytes data = BytesOf("data to be signed");
    struct Case {
        uint32_t hash;
        const EVP_MD* md;
    };
    // 4, 8 and 16 choose SHA-256, SHA-384 and SHA-512, while 0, 1 and 2 all choose SHA-1. The bit
    // 0x10000 does not change the choice: 0x10004 acts as 4, and 0x10010, which is 0x10000 plus
    // 16, acts as 16.
    const Case cases[] = {{4, EVP_sha256()},       {8, EVP_sha384()}, {16, EVP_sha512()},
                          {2, EVP_sha1()},         {0, EVP_sha1()},   {0x10004, EVP_sha256()},
                          {0x10010, EVP_sha512()}, {1, EVP_sha1()}};
    // For the wrong-digest check each row is verified under code 8, except the row that is 8
    // itself, which uses 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hash);
        Bytes signature = RsaSign(key.get(), c.md, data);
        EXPECT_EQ(Verify(cert, data, signature, c.hash), 0);
        EXPECT_EQ(DRAV_C_VerifyRsaSignWithCert(cert.data(), uint32_t(cert.size()), data.data(),
                                               uint32_t(data.size()), signature.data(),
                                               uint32_t(signature.size()), c.hash),
                  0);
        // Another digest, other data, a damaged signature: refused.
        EXPECT_EQ(Verify(cert, data, signature, c.hash == 8 ? 4 : 8),
                  long(DRAV_E_SIGNATURE_INVALID));
        EXPECT_EQ(Verify(cert, BytesOf("other data"), signature, c.hash),
                  long(DRAV_E_SIGNATURE_INVALID));
        // Flips one bit and keeps the length, so the refusal comes from the signature's value and
        // not its size. It comes last because the signature is no longer usable afterwards.
        signature[10] ^= 1;
        EXPECT_EQ(Verify(cert, data, signature, c.hash), long(DRAV_E_SIGNATURE_INVALID));
    }
}

TEST_F(SignatureCheck, Sm2WithTheDefaultId) {
    const Bytes& cert = Certs().Sm2();
    const Bytes data = BytesOf("sm2 data");
    // The openssl command signs with the certificate's key and the default ID.
    KitTest::WriteFile(Certs().Path("data.bin"), TextOf(data));
    std::string output;
    ASSERT_EQ(Openssl("dgst -sm3 -sign " + Certs().Path("sm2.key") + " -sigopt distid:" + kSm2Id +
                          " -out " + Certs().Path("sig.bin") + " " + Certs().Path("data.bin"),
                      &output),
              0)
        << output;
    Bytes signature = BytesOf(KitTest::ReadFile(Certs().Path("sig.bin")));
    // SM2 ignores the hash code.
    for (uint32_t hash : {0u, 1u, 4u, 16u}) {
        EXPECT_EQ(Verify(cert, data, signature, hash), 0) << hash;
    }
    EXPECT_EQ(DRAV_C_VerifySm2SignWithCert(cert.data(), uint32_t(cert.size()), data.data(),
                                           uint32_t(data.size()), signature.data(),
                                           uint32_t(signature.size())),
              0);
    const Cert x = ParseCert(cert);
    // This variant takes a certificate that is already parsed; x stays owned by the test.
    EXPECT_EQ(drav_c_cert_VerifySm2SignWithX509(x.get(), data.data(), uint32_t(data.size()),
                                                signature.data(), uint32_t(signature.size())),
              0);
    // Without the default ID (OpenSSL's empty one), other data, a damaged value: refused.
    ASSERT_EQ(Openssl("dgst -sm3 -sign " + Certs().Path("sm2.key") + " -out " +
                          Certs().Path("sig0.bin") + " " + Certs().Path("data.bin"),
                      &output),
              0);
    // SM2 mixes a hash of the signer's ID into the digest that is signed. The same key and data
    // under another ID therefore give a signature that does not verify.
    const Bytes noId = BytesOf(KitTest::ReadFile(Certs().Path("sig0.bin")));
    EXPECT_EQ(Verify(cert, data, noId, 0), long(DRAV_E_SIGNATURE_INVALID));
    EXPECT_EQ(Verify(cert, BytesOf("other"), signature, 0), long(DRAV_E_SIGNATURE_INVALID));
    // The signature is a DER sequence of two integers, and the third byte from the end lies within
    // the second. The structure still parses, but the number is wrong.
    signature[signature.size() - 3] ^= 1;
    EXPECT_EQ(Verify(cert, data, signature, 0), long(DRAV_E_SIGNATURE_INVALID));
}

// The certificate's own key decides the check, not its issuer's algorithm: an SM2 key
// certified by an RSA authority signs with SM2, an RSA key certified by an SM2 authority with
// RSA.
TEST_F(SignatureCheck, TheCertificatesOwnKeyChoosesTheCheck) {
    const Bytes data = BytesOf("signed under a mixed chain");
    const Pkey sm2 = NewSm2Key();
    const Pkey rsa = NewRsaKey(2048);
    const Bytes sm2UnderRsa = IssueCert(sm2.get(), rsa.get(), "sm2 under rsa");
    const Bytes rsaUnderSm2 = IssueCert(rsa.get(), sm2.get(), "rsa under sm2");
    // The reported kind follows the algorithm the issuer signed with, so an SM2 key under an RSA
    // issuer counts as RSA. These two assertions confirm that kind and key really differ, without
    // which the checks below would prove nothing.
    ASSERT_EQ(drav_c_cert_getAlgoIDWithCert(sm2UnderRsa.data(), uint32_t(sm2UnderRsa.size())),
              DRAV_CERT_KIND_RSA);
    ASSERT_EQ(drav_c_cert_getAlgoIDWithCert(rsaUnderSm2.data(), uint32_t(rsaUnderSm2.size())),
              DRAV_CERT_KIND_SM2);
    const Bytes sm2Signature = Sm2Sign(sm2.get(), data);
    const Bytes rsaSignature = RsaSign(rsa.get(), EVP_sha256(), data);
    // Code 4 is passed throughout: it selects SHA-256 for the RSA key and has no effect for the
    // SM2 key.
    EXPECT_EQ(Verify(sm2UnderRsa, data, sm2Signature, 4), 0);
    EXPECT_EQ(Verify(rsaUnderSm2, data, rsaSignature, 4), 0);
    // With the signatures swapped, each has the wrong form for the certificate's key and is
    // refused with the ordinary invalid-signature code.
    EXPECT_EQ(Verify(sm2UnderRsa, data, rsaSignature, 4), long(DRAV_E_SIGNATURE_INVALID));
    EXPECT_EQ(Verify(rsaUnderSm2, data, sm2Signature, 4), long(DRAV_E_SIGNATURE_INVALID));
}

TEST_F(SignatureCheck, WrongKindsAndMalformedInput) {
    const Bytes data = BytesOf("x");
    const Pkey sm2 = NewSm2Key();
    const Bytes sm2Signature = Sm2Sign(sm2.get(), data);
    const Pkey rsa = NewRsaKey(1024);
    const Bytes rsaSignature = RsaSign(rsa.get(), EVP_sha256(), data);
    const Bytes rsaCert = IssueCert(rsa.get(), rsa.get(), "rsa");
    const Bytes sm2Cert = IssueCert(sm2.get(), sm2.get(), "sm2");
    // Both signatures first pass under their own certificates, so the refusals that follow come
    // from the mismatch and not from a bad signature.
    EXPECT_EQ(Verify(sm2Cert, data, sm2Signature, 0), 0);
    EXPECT_EQ(Verify(rsaCert, data, rsaSignature, 4), 0);
    // An RSA certificate under the SM2 check and the other way round.
    EXPECT_EQ(DRAV_C_VerifySm2SignWithCert(rsaCert.data(), uint32_t(rsaCert.size()), data.data(), 1,
                                           sm2Signature.data(), uint32_t(sm2Signature.size())),
              long(DRAV_E_SIGNATURE_INVALID));
    EXPECT_EQ(DRAV_C_VerifyRsaSignWithCert(sm2Cert.data(), uint32_t(sm2Cert.size()), data.data(), 1,
                                           rsaSignature.data(), uint32_t(rsaSignature.size()), 4),
              long(DRAV_E_SIGNATURE_INVALID));
    const Bytes garbage = BytesOf("garbage");
    // An unreadable certificate gives the same code as a wrong signature, so a caller cannot tell
    // the two apart by the result.
    EXPECT_EQ(Verify(garbage, data, rsaSignature, 4), long(DRAV_E_SIGNATURE_INVALID));
    EXPECT_EQ(Verify(sm2Cert, data, Bytes(), 0), long(DRAV_E_SIGNATURE_INVALID));
    // A null certificate object gives -1, not the invalid-signature code that the calls taking DER
    // bytes return for bad input.
    EXPECT_EQ(drav_c_cert_VerifySm2SignWithX509(nullptr, data.data(), 1, sm2Signature.data(),
                                                uint32_t(sm2Signature.size())),
              -1);
}

}  // namespace
