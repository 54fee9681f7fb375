// Certificates that we build, checked by OpenSSL: "openssl verify" against the issuer's
// certificate, every field as libcrypto reads it, and our own parser reading them back.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "crypto/pki/KvCert.h"
#include "crypto/pki/KvCertBuild.h"
#include "platform/encoding/KvDer.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "crypto/pki/KvPkcs12.h"
#include "crypto/pki/KvPkiTree.h"
#include "platform/base/KvResult.h"
#include "PkiTestUtil.h"

namespace {

// The [dn] section stays empty because -subj supplies the names. The [ca] section marks the
// certificate as a CA that may sign certificates, which openssl verify demands of an issuer.
const char kBuildConfig[] =
    "[req]\ndistinguished_name = dn\nstring_mask = utf8only\n[dn]\n"
    "[ca]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n";

// 北京 测试 张三
const char kSubjectDn[] =
    "C=CN,S=\xE5\x8C\x97\xE4\xBA\xAC,O=\xE6\xB5\x8B\xE8\xAF\x95,CN=\xE5\xBC\xA0\xE4\xB8\x89";

Bytes EncodeDn(const char* dn) {
    // The first call, without output, yields the size and the second writes the bytes; n then
    // holds the length actually written.
    uint32_t n = 0;
    EXPECT_EQ(KV_OK, KvCertEncodeDn(dn, nullptr, &n));
    Bytes out(n);
    EXPECT_EQ(KV_OK, KvCertEncodeDn(dn, out.data(), &n));
    out.resize(n);
    return out;
}

// The signature check of OpenSSL, with the default SM2 identifier that GM/T 0015 certificates
// are signed with (OpenSSL 3.0 verifies without one unless told).
bool OpensslSignatureOk(X509* x, EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "SM2")) {
        ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>("1234567812345678"), 16);
        // The certificate takes ownership of id here, so it must not be freed.
        X509_set0_distinguishing_id(x, id);
    }
    // X509_verify can also return a negative value on error, so the result is compared with 1
    // rather than taken as a truth value.
    return X509_verify(x, key) == 1;
}

struct Built {
    uint32_t rc;
    Bytes der;
};

// Runs CertConstruct with an 8192-byte buffer. len goes in as the capacity and comes back as the
// certificate length; after a failure der is empty, so rc must be looked at first.
Built Construct(const BlkAsymKeyTag& issuer, const Bytes& issuerName, const BlkAsymKeyTag& subject,
                const Bytes& subjectName, int32_t type) {
    Built b{};
    b.der.resize(8192);
    uint32_t len = static_cast<uint32_t>(b.der.size());
    b.rc = CertConstruct(&issuer, issuerName.data(), static_cast<int32_t>(issuerName.size()),
                         &subject, subjectName.data(), static_cast<int32_t>(subjectName.size()),
                         type, b.der.data(), &len);
    b.der.resize(b.rc == KV_OK ? len : 0);
    return b;
}

class CertBuild : public OpensslSuite {
protected:
    // The chain stops at the first step that fails and leaves ok_ false, whereupon SetUp fails
    // each test. req.cnf comes first because MakeCa needs it. RSA and EC subject keys differ in
    // size from the CA keys, 1024 against 2048 bits and P-384 against P-256.
    static void SetUpTestSuite() {
        dir_ = new OpensslDir();
        ok_ = dir_->WriteFile("req.cnf", kBuildConfig) &&
              MakeCa("rsa", "RSA -pkeyopt rsa_keygen_bits:2048", "-sha256") &&
              MakeCa("sm2", "EC -pkeyopt ec_paramgen_curve:SM2",
                     "-sm3 -sigopt distid:1234567812345678") &&
              MakeCa("ec", "EC -pkeyopt ec_paramgen_curve:P-256", "-sha256") &&
              MakeKey("rsa_subject", "RSA -pkeyopt rsa_keygen_bits:1024") &&
              MakeKey("sm2_subject", "EC -pkeyopt ec_paramgen_curve:SM2") &&
              MakeKey("ec_subject", "EC -pkeyopt ec_paramgen_curve:P-384");
    }

    // The PKCS#8 and SubjectPublicKeyInfo forms of a key.
    static bool KeyForms(const std::string& name) {
        return dir_->Run("pkcs8 -topk8 -nocrypt -in " + name + ".key -outform DER -out " + name +
                         ".p8") &&
               dir_->Run("pkey -in " + name + ".key -pubout -outform DER -out " + name + ".spki");
    }

    static bool MakeKey(const std::string& name, const std::string& alg) {
        return dir_->Run("genpkey -algorithm " + alg + " -out " + name + ".key") && KeyForms(name);
    }

    static bool MakeCa(const std::string& name, const std::string& alg, const std::string& md) {
        // The name serves as file stem and as part of the subject: rsa gives rsa.key, rsa.pem,
        // rsa.der and CN=rsa CA. Distinct subjects keep the three issuers apart.
        return MakeKeyAndCert(*dir_, name, alg,
                              "-utf8 -extensions ca " + md +
                                  " -days 365 -subj '/C=CN/O=Korva Test/CN=" + name + " CA'") &&
               KeyForms(name);
    }

    static BlkAsymKeyTag PrivateKey(const std::string& name) {
        const Bytes p8 = dir_->Read(name + ".p8");
        KvTree tree;
        BlkAsymKeyTag key{};
        EXPECT_EQ(KV_OK, KvBerTreeDeflat(p8.data(), static_cast<int32_t>(p8.size()), tree.out()));
        EXPECT_EQ(KV_OK, PKCS8_parse_prikey(tree.get(), &key));
        return key;
    }

    static BlkAsymKeyTag PublicKey(const std::string& name) {
        const Bytes spki = dir_->Read(name + ".spki");
        BlkAsymKeyTag key{};
        EXPECT_EQ(KV_OK,
                  KvDerGetPubKeyViaSequence(spki.data(), static_cast<int32_t>(spki.size()), &key));
        return key;
    }

    // "openssl verify" of a certificate of ours against a CA certificate made by OpenSSL.
    static bool OpensslVerifies(const Bytes& der, const std::string& ca) {
        // The conversion to PEM makes OpenSSL parse the certificate before its signature is
        // checked; leaf.der and leaf.pem are overwritten by each call. An SM2 issuer needs the
        // signer identifier passed along, since the signed hash includes it.
        return dir_->WriteFile("leaf.der", std::string(der.begin(), der.end())) &&
               dir_->Run("x509 -inform DER -in leaf.der -out leaf.pem") &&
               dir_->Run("verify " +
                         std::string(ca == "sm2" ? "-vfyopt distid:1234567812345678 " : "") +
                         "-CAfile " + ca + ".pem leaf.pem");
    }
};

TEST_F(CertBuild, CaParametersMustBeSetFirst) {
    // The CA parameters are process-wide state that another test may have set; clearing them makes
    // the refusal below independent of test order.
    g_blkCaInfo = BlkCaInfoTag{};  // as at load
    const BlkAsymKeyTag subject = PublicKey("ec_subject");
    Bytes out(8192);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(KV_ERR_NOT_SET_UP,
              KvCertConstruct(&subject, "CN=leaf", nullptr, 2, out.data(), &len));

    const BlkAsymKeyTag ca = PrivateKey("sm2");
    // The name has 3 + 297 = 300 characters. Passing 300 as the length is refused, while 20 is
    // accepted although the string is longer: the length argument decides, and the issuer becomes
    // CN= and seventeen letters.
    const std::string tooLong = "CN=" + std::string(297, 'a');
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCaSetParam(&ca, tooLong.c_str(), 300));
    ASSERT_EQ(KV_OK, KvCaSetParam(&ca, tooLong.c_str(), 20));
    EXPECT_EQ(20u, g_blkCaInfo.dnLen);
    ASSERT_EQ(KV_OK, KvCertConstruct(&subject, kSubjectDn, nullptr, 2, out.data(), &len));
    out.resize(len);

    X509Ptr x = LoadX509(out);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(EncodeDn(("CN=" + std::string(17, 'a')).c_str()),
              I2d(i2d_X509_NAME, X509_get_issuer_name(x.get())));
    EXPECT_EQ(EncodeDn(kSubjectDn), I2d(i2d_X509_NAME, X509_get_subject_name(x.get())));
    // X509_get_pubkey returns its own reference, which outlives the temporary certificate and has
    // to be released by hand.
    EVP_PKEY* caPub = X509_get_pubkey(LoadX509(dir_->Read("sm2.der")).get());
    EXPECT_TRUE(OpensslSignatureOk(x.get(), caPub));
    EVP_PKEY_free(caPub);
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvCertConstruct(&subject, nullptr, nullptr, 2, out.data(), &len));
}

// Nine pairs: each of three issuers signs for each of three subject keys. The signature algorithm
// follows the issuer while the embedded public key follows the subject.
TEST_F(CertBuild, OpensslVerifiesEveryIssuerAndSubjectKind) {
    const Bytes subjectName = EncodeDn(kSubjectDn);
    for (const char* ca : {"rsa", "sm2", "ec"}) {
        const BlkAsymKeyTag issuer = PrivateKey(ca);
        const Bytes caCert = dir_->Read(std::string(ca) + ".der");
        X509Ptr caX = LoadX509(caCert);
        for (const char* subject : {"rsa_subject", "sm2_subject", "ec_subject"}) {
            SCOPED_TRACE(std::string(ca) + " issues for " + subject);
            const BlkAsymKeyTag key = PublicKey(subject);
            Bytes der(8192);
            uint32_t len = static_cast<uint32_t>(der.size());
            // The issuer's certificate names the issuer, also when its own signature names no
            // curve (ecdsa-with-SHA256).
            ASSERT_EQ(KV_OK, KvCertConstructEx(
                                 &issuer, caCert.data(), static_cast<int32_t>(caCert.size()), &key,
                                 subjectName.data(), static_cast<int32_t>(subjectName.size()), 0,
                                 der.data(), &len));
            der.resize(len);
            EXPECT_TRUE(OpensslVerifies(der, ca));

            X509Ptr x = LoadX509(der);
            ASSERT_NE(nullptr, x);
            // The encoded version is zero-based: version 3 is stored as 2.
            EXPECT_EQ(3 - 1, X509_get_version(x.get()));
            // Chain building looks an issuer up by name; the comparison here is stricter and wants
            // the same DER bytes.
            EXPECT_EQ(I2d(i2d_X509_NAME, X509_get_subject_name(caX.get())),
                      I2d(i2d_X509_NAME, X509_get_issuer_name(x.get())));
            EXPECT_EQ(subjectName, I2d(i2d_X509_NAME, X509_get_subject_name(x.get())));
            // The whole SubjectPublicKeyInfo is compared, so algorithm, curve and key bits must
            // match the file that PublicKey() read.
            EXPECT_EQ(dir_->Read(std::string(subject) + ".spki"),
                      I2d(i2d_PUBKEY, X509_get0_pubkey(x.get())));
            // The key identifier is the SHA-1 of the subjectPublicKey bits.
            unsigned char md[20];
            unsigned int mdLen = 0;
            ASSERT_EQ(1, X509_pubkey_digest(x.get(), EVP_sha1(), md, &mdLen));
            const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(x.get());
            ASSERT_NE(nullptr, ski);
            EXPECT_EQ(Bytes(md, md + mdLen), Bytes(ski->data, ski->data + ski->length));
            // Thirty years, to the second.
            int days = 0;
            int seconds = 0;
            ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x.get()),
                                        X509_get0_notAfter(x.get())));
            // Thirty years contain seven or eight leap days. June 2025 to June 2055 spans those of
            // 2028 to 2052, seven; June 2026 to June 2056 adds 2056, eight.
            EXPECT_GE(days, 30 * 365 + 7);
            EXPECT_LE(days, 30 * 365 + 8);
            EXPECT_EQ(0, seconds);
        }
    }
}

TEST_F(CertBuild, OurParserReadsItBack) {
    const Bytes name = EncodeDn("CN=self,O=Korva");
    struct Case {
        const char* key;
        uint32_t alg;
        uint32_t hash;
        uint32_t sigLen;
        bool needsIssuerKey;
    };
    // An RSA-2048 signature takes 2048 / 8 = 256 bytes; the curve signatures are r and s of 32
    // bytes each, 64. The EC row needs the issuer key because ecdsa-with-SHA256 does not name the
    // curve.
    const Case cases[] = {
        {"rsa", KV_ASYM_RSA, KV_HASH_SHA256, 256, false},
        {"sm2", KV_ASYM_SM2, KV_HASH_SM3, 64, false},
        {"ec", KV_ASYM_SECP256R1, KV_HASH_SHA256, 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const BlkAsymKeyTag key = PrivateKey(c.key);
        const Built b = Construct(key, name, key, name, KV_CERT_TYPE_SIGN);
        ASSERT_EQ(KV_OK, b.rc);
        BlkCertInfoTag info;
        std::memset(&info, 0, sizeof info);
        // detail is an input that tells the parser how far to fill the record, so it has to be set
        // after the memset.
        info.detail = KV_CERT_DETAIL_SIGNATURE;
        const auto n = static_cast<int32_t>(b.der.size());
        EXPECT_EQ(c.needsIssuerKey ? KV_ERR_INVALID_DATA : KV_OK,
                  KvCertParse(b.der.data(), n, nullptr, 1, &info));
        // The record is cleared so that values of the first parse cannot satisfy the checks below.
        std::memset(&info, 0, sizeof info);
        info.detail = KV_CERT_DETAIL_SIGNATURE;
        ASSERT_EQ(KV_OK, KvCertParse(b.der.data(), n, &key, 1, &info));
        EXPECT_EQ(c.alg, info.signAlg);
        EXPECT_EQ(c.hash, info.signHash);
        EXPECT_EQ(c.sigLen, info.signatureLen);
        uint32_t usage = 0;
        ASSERT_EQ(KV_OK, KvCertParseKeyUsage(info.extensions, info.extensionsLen, &usage));
        EXPECT_EQ(KV_KU_DIGITAL_SIGNATURE | KV_KU_NON_REPUDIATION, usage);
        // Self-signed: OpenSSL checks the signature with the certificate's own key.
        X509Ptr x = LoadX509(b.der);
        ASSERT_NE(nullptr, x);
        EXPECT_TRUE(OpensslSignatureOk(x.get(), X509_get0_pubkey(x.get())));
    }
}

TEST_F(CertBuild, SerialKeyUsageAndSignatureAlgorithm) {
    const BlkAsymKeyTag issuer = PrivateKey("rsa");
    const BlkAsymKeyTag subject = PublicKey("sm2_subject");
    const Bytes name = EncodeDn("CN=same subject");
    struct Case {
        int32_t type;
        const char* keyUsage;
    };
    // Each string is a BIT STRING: tag 03, length 02, four unused bits, then the flags from the
    // top bit down. 0x30 sets keyEncipherment and dataEncipherment, 0xC0 digitalSignature and
    // nonRepudiation, 0xF0 the four together, which types 0 and 7 both give.
    const Case cases[] = {{KV_CERT_TYPE_ENCRYPT, "03 02 04 30"},
                          {KV_CERT_TYPE_SIGN, "03 02 04 C0"},
                          {0, "03 02 04 F0"},
                          {7, "03 02 04 F0"}};
    Bytes lastSerial;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const Built b = Construct(issuer, name, subject, name, c.type);
        ASSERT_EQ(KV_OK, b.rc);
        EXPECT_TRUE(Contains(b.der, Hex("06 03 55 1D 0F 04 04") + Hex(c.keyUsage)));
        EXPECT_TRUE(Contains(b.der, Hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 0B 05 00")));
        X509Ptr x = LoadX509(b.der);
        ASSERT_NE(nullptr, x);
        const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
        // OpenSSL keeps the sign in the type and the magnitude in the data, so the length does not
        // count a leading 00 of the DER.
        EXPECT_EQ(V_ASN1_INTEGER, serial->type) << "positive";
        EXPECT_EQ(16, serial->length);
        const Bytes s(serial->data, serial->data + serial->length);
        // lastSerial is empty on the first round, which therefore passes; later rounds compare
        // with the serial just before.
        EXPECT_NE(lastSerial, s) << "one subject, two serials";
        lastSerial = s;
    }
    const BlkAsymKeyTag sm2 = PrivateKey("sm2");
    const Built b = Construct(sm2, name, subject, name, 1);
    ASSERT_EQ(KV_OK, b.rc);
    EXPECT_TRUE(Contains(b.der, Hex("06 08 2A 81 1C CF 55 01 83 75")));  // SM2 with SM3
}

TEST_F(CertBuild, RefusedArgumentsAndShortOutput) {
    const BlkAsymKeyTag issuer = PrivateKey("ec");
    const BlkAsymKeyTag subject = PublicKey("rsa_subject");
    const Bytes name = EncodeDn("CN=x");
    const Built ok = Construct(issuer, name, subject, name, 1);
    ASSERT_EQ(KV_OK, ok.rc);

    // A 64-byte buffer cannot hold the certificate, but the call must still report the size needed
    // in len.
    uint8_t small[64];
    uint32_t len = sizeof small;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL,
              CertConstruct(&issuer, name.data(), static_cast<int32_t>(name.size()), &subject,
                            name.data(), static_cast<int32_t>(name.size()), 1, small, &len));
    // An ECDSA signature varies by a byte or two in length.
    EXPECT_NEAR(static_cast<double>(ok.der.size()), static_cast<double>(len), 2.0);

    BlkAsymKeyTag none{};
    EXPECT_EQ(KV_ERR_INVALID_PARAM, Construct(none, name, subject, name, 1).rc);
    // Only the algorithm number changes here; the key material stays as it was, so the refusal is
    // due to that number.
    BlkAsymKeyTag unknown = issuer;
    unknown.algorithm = 7;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, Construct(unknown, name, subject, name, 1).rc);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, Construct(issuer, Bytes(), subject, name, 1).rc);
    EXPECT_NE(KV_OK, Construct(issuer, Hex("3000FF"), subject, name, 1).rc);
    len = sizeof small;
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              CertConstruct(&issuer, name.data(), static_cast<int32_t>(name.size()), &subject,
                            name.data(), static_cast<int32_t>(name.size()), 1, nullptr, &len));
    // Well-formed DER, a SEQUENCE holding the INTEGER 1, but without the shape of a certificate;
    // hence a data error and not a parameter error.
    const uint8_t notCert[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    len = sizeof small;
    EXPECT_EQ(KV_ERR_INVALID_DATA,
              KvCertConstructEx(&issuer, notCert, sizeof notCert, &subject, name.data(),
                                static_cast<int32_t>(name.size()), 1, small, &len));

    // n goes in as the capacity, 2, and comes back as the full size even though the call fails.
    uint32_t n = 2;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvCertEncodeDn("CN=abc", small, &n));
    EXPECT_EQ(EncodeDn("CN=abc").size(), n);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertEncodeDn(nullptr, small, &n));
}

TEST(CertValidity, DatesAndTheirForm) {
    struct Case {
        uint16_t year, month, day;
        const char* der;
    };
    // The expected bytes are text in hex: 3139303630313038303930315A reads 190601080901Z, so
    // 08:09:01 goes in unchanged, with no zone conversion. Two UTCTime values take 2 * (2 + 13) =
    // 30 bytes, 0x1E, and two GeneralizedTime values 2 * (2 + 15) = 34, 0x22.
    const Case cases[] = {
        // Issued in 2019: notAfter in 2049, both UTCTime.
        {2019, 6, 1, "30 1E 17 0D 3139303630313038303930315A 17 0D 3439303630313038303930315A"},
        // Issued in 2020: notAfter in 2050, both GeneralizedTime.
        {2020, 6, 1,
         "30 22 18 0F 32303230303630313038303930315A 18 0F 32303530303630313038303930315A"},
        // 29 February 2028: 2058 is a common year, notAfter is 1 March.
        {2028, 2, 29,
         "30 22 18 0F 32303238303232393038303930315A 18 0F 32303538303330313038303930315A"},
        // 29 February 2016 gives 29 February 2046, a common year too.
        {2016, 2, 29, "30 1E 17 0D 3136303232393038303930315A 17 0D 3436303330313038303930315A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.year);
        BlkSysTimeTag now{};
        now.year = c.year;
        now.month = c.month;
        now.day = c.day;
        now.hour = 8;
        now.minute = 9;
        now.second = 1;
        // The day of week is checked for its range only.
        KvTree validity;
        ASSERT_EQ(KV_OK, KvCertNewValidity(&now, validity.out()));
        EXPECT_EQ(Hex(c.der), FlatTree(validity.get()));
    }
    BlkSysTimeTag bad{};
    bad.year = 2020;
    // The year and the day are valid, so the month causes the refusal.
    bad.month = 13;
    bad.day = 1;
    KvTree validity;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertNewValidity(&bad, validity.out()));
}

}  // namespace
