// Certificates made by the openssl command at test time: every field the parser reports must
// agree with what OpenSSL reads from the same bytes, and the signature check must accept the
// certificate as issued and refuse it once a byte of it has changed.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "crypto/pki/KvCert.h"
#include "crypto/encoding/KvDerKey.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"
#include "PkiTestUtil.h"

namespace {

// leaf_ext includes decipherOnly, the ninth usage bit, which spills into a second byte of the BIT
// STRING; sm2_ext includes encipherOnly, the last bit of the first byte; plain_ext has no
// keyUsage, for the case in which the parser has nothing to report.
const char kConfig[] =
    "[req]\ndistinguished_name = dn\nstring_mask = utf8only\nutf8 = yes\n[dn]\n"
    "[ca_ext]\nbasicConstraints = critical,CA:TRUE\nkeyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[leaf_ext]\nbasicConstraints = critical,CA:FALSE\n"
    "keyUsage = critical,digitalSignature,keyEncipherment,keyAgreement,decipherOnly\n"
    "[ec_ext]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature,nonRepudiation\n"
    "[sm2_ext]\nkeyUsage = critical,keyEncipherment,dataEncipherment,encipherOnly\n"
    "[plain_ext]\nsubjectKeyIdentifier = hash\n";

// 北京, 测试机构, 研发部, 张三
const char kChineseSubject[] =
    "'/C=CN/ST=\xE5\x8C\x97\xE4\xBA\xAC/O=\xE6\xB5\x8B\xE8\xAF\x95\xE6\x9C\xBA\xE6\x9E\x84"
    "/OU=\xE7\xA0\x94\xE5\x8F\x91\xE9\x83\xA8/CN=\xE5\xBC\xA0\xE4\xB8\x89/emailAddress=a@b.cn'";

// A certificate and the SubjectPublicKeyInfo of the key it was signed with.
struct CertSpec {
    const char* name;
    // File stem without .der; a self-signed certificate names its own key.
    const char* issuerSpki;
};

// v1 is not listed, because the parser refuses it and there would be no fields to compare.
const CertSpec kCerts[] = {
    {"ca", "ca_pub"},        // RSA-2048, self-signed, UTCTime validity
    {"rsa_leaf", "ca_pub"},  // issued by ca: long serial, Chinese names, GeneralizedTime
    {"ec", "ec_pub"},        // P-256 with ecdsa-with-SHA256
    {"sm2", "sm2_pub"},      // SM2 with SM3
    {"plain", "plain_pub"},  // no keyUsage
};

Bytes Part(const uint8_t* at, int32_t length) {
    return at == nullptr ? Bytes() : Bytes(at, at + length);
}

// Writes the entries in their encoded order, comma separated, as in C=CN,O=Test CA,CN=Root, which
// is what DnText() must return for the same name. An attribute outside the table makes at() throw
// and so fails the test.
std::string NameText(const X509_NAME* name) {
    static const std::map<int, std::string> kShort = {
        {NID_countryName, "C"},       {NID_stateOrProvinceName, "S"},     {NID_localityName, "L"},
        {NID_organizationName, "O"},  {NID_organizationalUnitName, "OU"}, {NID_commonName, "CN"},
        {NID_pkcs9_emailAddress, "E"}};
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        unsigned char* utf8 = nullptr;
        // The buffer comes from OpenSSL and is freed below; a negative n, a failed conversion,
        // gives an empty value.
        const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
        text += (i == 0 ? "" : ",") + kShort.at(OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))) + "=" +
                std::string(reinterpret_cast<char*>(utf8), n > 0 ? n : 0);
        OPENSSL_free(utf8);
    }
    return text;
}

std::string LocalText(const ASN1_TIME* t) {
    tm utc{};
    if (ASN1_TIME_to_tm(t, &utc) != 1) {
        return "";
    }
    // timegm reads the fields as UTC and localtime_r then applies the zone that SetUp sets:
    // 20240101200000 UTC becomes 20240102040000. mktime would take the fields as local time and
    // cancel the shift.
    const time_t s = timegm(&utc);
    tm local{};
    localtime_r(&s, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// OpenSSL's key-usage bits in the order of ours (bit n = named bit n).
uint32_t KeyUsageOf(X509* x, uint32_t absent) {
    const uint32_t ku = X509_get_key_usage(x);
    // X509_get_key_usage returns UINT32_MAX when the extension is absent; the caller picks the
    // value that stands for this.
    if (ku == UINT32_MAX) {
        return absent;
    }
    uint32_t ours = 0;
    // The bit order is mirrored within the first byte: digitalSignature is 0x80 in OpenSSL and 1
    // here, keyEncipherment 0x20 and 4.
    for (int i = 0; i < 8; ++i) {
        if (ku & (0x80u >> i)) {
            ours |= 1u << i;
        }
    }
    // decipherOnly is bit 8 and lies outside the first byte, so the loop does not reach it.
    return ours | ((ku & KU_DECIPHER_ONLY) ? KV_KU_DECIPHER_ONLY : 0);
}

uint32_t OurHash(int mdnid) {
    switch (mdnid) {
        case NID_sha256:
            return KV_HASH_SHA256;
        case NID_sm3:
            return KV_HASH_SM3;
    }
    return 0;
}

// The signature as the record holds it: RSA as is, curves r || s of the key length each.
Bytes SignatureOf(X509* x, bool rsa, uint32_t keyLen) {
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_get0_signature(&sig, &alg, x);
    Bytes raw(sig->data, sig->data + sig->length);
    if (rsa) {
        return raw;
    }
    const unsigned char* p = raw.data();
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(raw.size()));
    if (s == nullptr) {
        return {};
    }
    Bytes rs(2 * keyLen);
    // Padding to keyLen keeps s at a fixed offset: with 32-byte keys r fills bytes 0 to 31 and s
    // 32 to 63, also when a leading zero byte makes one of them shorter as an integer.
    BN_bn2binpad(ECDSA_SIG_get0_r(s), rs.data(), static_cast<int>(keyLen));
    BN_bn2binpad(ECDSA_SIG_get0_s(s), rs.data() + keyLen, static_cast<int>(keyLen));
    ECDSA_SIG_free(s);
    return rs;
}

Bytes SerialOf(X509* x) {
    BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
    Bytes b(BN_num_bytes(bn));
    BN_bn2bin(bn, b.data());
    BN_free(bn);
    // BN_bn2bin gives the bare magnitude. DER puts 00 in front when the top bit is set, and writes
    // zero as a single 00: a serial starting 8F 01 becomes 00 8F 01, while 7F FF stays.
    if (b.empty() || (b[0] & 0x80) != 0) {
        b.insert(b.begin(), 0x00);
    }
    return b;
}

std::string ValidityText(const BlkCertInfoTag& info, bool notAfter) {
    char text[KV_CERT_TIME_TEXT_SIZE] = {};
    uint32_t n = sizeof text;
    const uint32_t rc =
        notAfter ? KvCertParseValidity(info.validity, info.validityLen, nullptr, nullptr, text, &n)
                 : KvCertParseValidity(info.validity, info.validityLen, text, &n, nullptr, nullptr);
    // The error text differs from the empty string of LocalText(), so two failures cannot compare
    // as equal.
    return rc == KV_OK && n == sizeof text ? text : "error";
}

std::string DnText(const uint8_t* at, int32_t length) {
    uint32_t n = 0;
    if (KvCertParseDn(at, length, nullptr, &n) != KV_OK) {
        return "error";
    }
    // n counts the terminating zero as well, which is why the last byte is cut off afterwards.
    std::string text(n, '\0');
    if (KvCertParseDn(at, length, &text[0], &n) != KV_OK) {
        return "error";
    }
    text.resize(n - 1);
    return text;
}

// Clears the record, sets the detail level, which the memset would otherwise wipe, and parses. The
// positions in the record point into der, so a test that follows them has to keep the certificate
// in a variable; after parsing a temporary it may read just the plain numbers.
uint32_t Parse(const Bytes& der, const BlkAsymKeyTag* issuer, BlkCertInfoTag* info,
               uint32_t detail = KV_CERT_DETAIL_SIGNATURE, int32_t withZ = 1) {
    std::memset(info, 0, sizeof *info);
    info->detail = detail;
    return KvCertParse(der.data(), static_cast<int32_t>(der.size()), issuer, withZ, info);
}

// A certificate taken apart into its three parts and the elements of tbsCertificate, changed,
// and put together again.
struct CertParts {
    std::vector<Bytes> outer;  // tbsCertificate, signatureAlgorithm, signatureValue
    // Index 0 is the version, 1 the serial, 2 the signature algorithm, 3 the issuer, 4 the
    // validity, 5 the subject, 6 the SubjectPublicKeyInfo and 7 the extensions of a version 3
    // certificate without unique identifiers.
    std::vector<Bytes> tbs;

    // outer is declared before tbs and so is ready when tbs is taken from it. A certificate that
    // cannot be split makes at(0) throw.
    explicit CertParts(const Bytes& der)
        : outer(Elements(Content(der))), tbs(Elements(Content(outer.at(0)))) {}
    // The lengths are computed anew, so a changed element leaves the nesting intact. The first
    // byte of outer[0] supplies the tag and the rest of it is ignored in favour of tbs. The
    // signature is not remade and no longer fits after a change within tbs.
    Bytes Der() const {
        std::vector<Bytes> o = outer;
        o[0] = Tlv(o[0][0], Join(tbs));
        return Tlv(0x30, Join(o));
    }
};

class CertOpenssl : public ::testing::Test {
protected:
    // The order matters: the req commands read req.cnf, the CA must exist before it issues, and
    // leaf.csr serves both rsa_leaf and v1, the latter without extensions. 20000 days, over 54
    // years, carry the leaf's notAfter past 2049 into GeneralizedTime; its 20-byte serial starts
    // with 8F and so needs a leading 00.
    static void SetUpTestSuite() {
        dir_ = new OpensslDir();
        const OpensslDir& d = *dir_;
        const std::string req = "req -config req.cnf -utf8 ";
        ok_ = d.WriteFile("req.cnf", kConfig) &&
              MakeKey(d, "ca", "RSA -pkeyopt rsa_keygen_bits:2048") &&
              d.Run(req +
                    "-x509 -extensions ca_ext -key ca.key -sha256 -days 3650 -set_serial 1 "
                    "-subj '/C=CN/O=Test CA/CN=Root' -out ca.pem") &&
              d.Run("x509 -in ca.pem -outform DER -out ca.der") &&
              MakeKey(d, "rsa_leaf", "RSA -pkeyopt rsa_keygen_bits:2048") &&
              d.Run(req + "-new -key rsa_leaf.key -subj " + kChineseSubject + " -out leaf.csr") &&
              d.Run(
                  "x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -sha256 -days 20000 "
                  "-set_serial 0x8F0102030405060708090A0B0C0D0E0F10111213 -extfile req.cnf "
                  "-extensions leaf_ext -outform DER -out rsa_leaf.der") &&
              d.Run(
                  "x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -sha256 -days 30 "
                  "-set_serial 7 -outform DER -out v1.der") &&
              MakeKey(d, "ec", "EC -pkeyopt ec_paramgen_curve:P-256") &&
              d.Run(req +
                    "-x509 -extensions ec_ext -key ec.key -sha256 -days 30 "
                    "-set_serial 0x7FFF -subj '/CN=ec/O=\xE6\xB5\x8B' -outform DER "
                    "-out ec.der") &&
              MakeKey(d, "sm2", "EC -pkeyopt ec_paramgen_curve:SM2") &&
              d.Run(req +
                    "-x509 -extensions sm2_ext -key sm2.key -sm3 "
                    "-sigopt distid:1234567812345678 -days 30 -subj " +
                    kChineseSubject + " -outform DER -out sm2.der") &&
              MakeKey(d, "plain", "RSA -pkeyopt rsa_keygen_bits:1024") &&
              d.Run(req +
                    "-x509 -extensions plain_ext -key plain.key -sha256 -days 30 "
                    "-subj /CN=plain -outform DER -out plain.der");
    }

    // Writes the private key and, as name_pub.der, its public half, so that a CertSpec can refer
    // to it as ec_pub, for example.
    static bool MakeKey(const OpensslDir& d, const std::string& name, const std::string& alg) {
        return d.Run("genpkey -algorithm " + alg + " -out " + name + ".key") &&
               d.Run("pkey -in " + name + ".key -pubout -outform DER -out " + name + "_pub.der");
    }

    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(ok_) << "the openssl command could not make the fixtures";
        // The zone has to be set before a test converts a time: LocalText() and the parser's
        // validity text both use local time.
        UseTestTimeZone();
    }

    static Bytes Der(const std::string& name) { return dir_->Read(name + ".der"); }

    // Reads just the issuerSpki member, so a test may leave the name empty to get a key without a
    // certificate.
    static BlkAsymKeyTag IssuerKey(const CertSpec& spec) {
        const Bytes spki = Der(spec.issuerSpki);
        BlkAsymKeyTag key{};
        EXPECT_EQ(KV_OK,
                  KvDerGetPubKeyViaSequence(spki.data(), static_cast<int32_t>(spki.size()), &key));
        return key;
    }

    static OpensslDir* dir_;
    static bool ok_;
};

OpensslDir* CertOpenssl::dir_ = nullptr;
bool CertOpenssl::ok_ = false;

TEST_F(CertOpenssl, EveryFieldAgreesWithOpenssl) {
    for (const CertSpec& spec : kCerts) {
        SCOPED_TRACE(spec.name);
        const Bytes der = Der(spec.name);
        X509Ptr x = LoadX509(der);
        ASSERT_NE(nullptr, x);
        const BlkAsymKeyTag issuer = IssuerKey(spec);
        BlkCertInfoTag info;
        ASSERT_EQ(KV_OK, Parse(der, &issuer, &info));

        // The record keeps the whole name element, header included, which is why it equals the DER
        // that OpenSSL writes.
        EXPECT_EQ(I2d(i2d_X509_NAME, X509_get_issuer_name(x.get())),
                  Part(info.issuer, info.issuerLen));
        EXPECT_EQ(I2d(i2d_X509_NAME, X509_get_subject_name(x.get())),
                  Part(info.subject, info.subjectLen));
        EXPECT_EQ(NameText(X509_get_issuer_name(x.get())), DnText(info.issuer, info.issuerLen));
        EXPECT_EQ(NameText(X509_get_subject_name(x.get())), DnText(info.subject, info.subjectLen));

        uint8_t sn[64];
        uint32_t snLen = sizeof sn;
        ASSERT_EQ(KV_OK, KvCertParseSn(info.serial, info.serialLen, sn, &snLen));
        EXPECT_EQ(SerialOf(x.get()), Bytes(sn, sn + snLen));

        EXPECT_EQ(LocalText(X509_get0_notBefore(x.get())), ValidityText(info, false));
        EXPECT_EQ(LocalText(X509_get0_notAfter(x.get())), ValidityText(info, true));

        Bytes pub(1024);
        uint32_t pubLen = static_cast<uint32_t>(pub.size());
        ASSERT_EQ(KV_OK, KvDerEncodePubKey(&info.publicKey, pub.data(), &pubLen));
        pub.resize(pubLen);
        // i2d_PublicKey writes the bare key without the SubjectPublicKeyInfo around it.
        EXPECT_EQ(I2d(i2d_PublicKey, X509_get0_pubkey(x.get())), pub);

        // In the certificate the extensions sit in an explicit [3] wrapper, which Content() takes
        // off before the comparison.
        EXPECT_EQ(I2d(i2d_X509_EXTENSIONS, X509_get0_extensions(x.get())),
                  Content(Part(info.extensions, info.extensionsLen)));
        // The marker must survive for the certificate without keyUsage: the parser returns KV_OK
        // and leaves usage alone, and KeyUsageOf() returns the same marker.
        uint32_t usage = 0xDEAD;
        ASSERT_EQ(KV_OK, KvCertParseKeyUsage(info.extensions, info.extensionsLen, &usage));
        EXPECT_EQ(KeyUsageOf(x.get(), 0xDEAD), usage);

        int mdnid = 0;
        int pknid = 0;
        ASSERT_EQ(1, X509_get_signature_info(x.get(), &mdnid, &pknid, nullptr, nullptr));
        EXPECT_EQ(OurHash(mdnid), info.signHash);
        const bool rsa = pknid == NID_rsaEncryption;
        // For curves the expected algorithm is the issuer key's, since an ECDSA signature
        // algorithm does not name the curve.
        EXPECT_EQ(rsa ? KV_ASYM_RSA : issuer.algorithm, info.signAlg);
        EXPECT_EQ(SignatureOf(x.get(), rsa, issuer.keyLen),
                  Bytes(info.signature, info.signature + info.signatureLen));
    }
}

TEST_F(CertOpenssl, ExpectedShapesOfTheFixtures) {
    const Bytes leaf = Der("rsa_leaf");
    BlkCertInfoTag info;
    ASSERT_EQ(KV_OK, Parse(leaf, nullptr, &info));
    uint32_t usage = 0;
    ASSERT_EQ(KV_OK, KvCertParseKeyUsage(info.extensions, info.extensionsLen, &usage));
    EXPECT_EQ(KV_KU_DIGITAL_SIGNATURE | KV_KU_KEY_ENCIPHERMENT | KV_KU_KEY_AGREEMENT |
                  KV_KU_DECIPHER_ONLY,
              usage);
    EXPECT_EQ(2 + 21, info.serialLen);  // a leading 00 keeps the long serial positive
    // After the 2-byte SEQUENCE header comes notBefore as UTCTime, 2 + 13 = 15 bytes, so offset 17
    // holds the tag of notAfter.
    EXPECT_EQ(0x18, info.validity[2 + 15]) << "notAfter beyond 2049 is a GeneralizedTime";
    EXPECT_EQ(KV_ASYM_RSA, info.publicKey.algorithm);
    EXPECT_EQ(256u, info.publicKey.keyLen);

    ASSERT_EQ(KV_OK, Parse(Der("sm2"), nullptr, &info));
    EXPECT_EQ(KV_ASYM_SM2, info.signAlg);
    EXPECT_EQ(KV_HASH_SM3, info.signHash);
    EXPECT_EQ(64u, info.signatureLen);
    EXPECT_EQ(KV_ASYM_SM2, info.publicKey.algorithm);
}

TEST_F(CertOpenssl, SignatureCheckAcceptsTheIssuedAndRefusesTheTampered) {
    for (const CertSpec& spec : kCerts) {
        SCOPED_TRACE(spec.name);
        Bytes der = Der(spec.name);
        const BlkAsymKeyTag issuer = IssuerKey(spec);
        BlkCertInfoTag info;
        // Even a request for mere positions checks the signature when an issuer key is given.
        ASSERT_EQ(KV_OK, Parse(der, &issuer, &info, KV_CERT_DETAIL_POSITIONS));
        // The last serial byte lies inside tbsCertificate and keeps the DER well formed.
        der[static_cast<size_t>(info.serial - der.data()) + info.serialLen - 1] ^= 0x01;
        EXPECT_EQ(KV_ERR_VERIFY_FAILED, Parse(der, &issuer, &info, KV_CERT_DETAIL_POSITIONS));
        EXPECT_EQ(KV_OK, Parse(Der(spec.name), &issuer, &info)) << "the record is reusable";
    }
}

TEST_F(CertOpenssl, SignatureNeedsTheRightIssuer) {
    // Another RSA-2048 key: the length fits, so the check runs and fails on the signature itself.
    const BlkAsymKeyTag other = IssuerKey({"", "rsa_leaf_pub"});
    BlkCertInfoTag info;
    EXPECT_EQ(KV_ERR_VERIFY_FAILED, Parse(Der("rsa_leaf"), &other, &info));
    // A key whose modulus is not as long as the signature cannot have made it.
    const BlkAsymKeyTag shorter = IssuerKey({"", "plain_pub"});
    EXPECT_EQ(KV_ERR_INVALID_PARAM, Parse(Der("rsa_leaf"), &shorter, &info));
    // The SM2 signature covers Z of the issuer's key.
    const BlkAsymKeyTag sm2 = IssuerKey({"", "sm2_pub"});
    // The key is the right one here; withZ 0 instead of the default 1 is what makes the check
    // fail.
    EXPECT_EQ(KV_ERR_VERIFY_FAILED, Parse(Der("sm2"), &sm2, &info, 2, 0));
}

TEST_F(CertOpenssl, EcdsaNeedsTheIssuerKeyToKnowTheCurve) {
    BlkCertInfoTag info;
    // A null issuer is accepted for the RSA and SM2 certificates, but here the curve, and with it
    // the length of r and s, would be unknown.
    EXPECT_EQ(KV_ERR_INVALID_DATA, Parse(Der("ec"), nullptr, &info));
    const BlkAsymKeyTag issuer = IssuerKey({"", "ec_pub"});
    ASSERT_EQ(KV_OK, Parse(Der("ec"), &issuer, &info));
    EXPECT_EQ(KV_ASYM_SECP256R1, info.signAlg);
    EXPECT_EQ(KV_HASH_SHA256, info.signHash);
    EXPECT_EQ(64u, info.signatureLen);
}

TEST_F(CertOpenssl, VersionOneCertificateIsRefused) {
    BlkCertInfoTag info;
    // Version 1 is the default value and DER leaves defaults out, so tbsCertificate starts with
    // the serial.
    EXPECT_EQ(KV_ERR_INVALID_DATA, Parse(Der("v1"), nullptr, &info));
}

TEST_F(CertOpenssl, DetailLevelDecidesWhatIsFilled) {
    const Bytes der = Der("rsa_leaf");
    const CertParts parts(der);
    for (uint32_t detail : {0u, 1u, 2u}) {
        SCOPED_TRACE(detail);
        BlkCertInfoTag info;
        // The fill byte shows which fields the parser leaves alone. Parse() cannot be used here
        // since it clears the record.
        std::memset(&info, 0xA5, sizeof info);
        info.detail = detail;
        ASSERT_EQ(KV_OK,
                  KvCertParse(der.data(), static_cast<int32_t>(der.size()), nullptr, 1, &info));
        EXPECT_EQ(parts.tbs[1], Part(info.serial, info.serialLen));
        EXPECT_EQ(parts.tbs[4], Part(info.validity, info.validityLen));
        if (detail >= KV_CERT_DETAIL_EXTENSIONS) {
            EXPECT_EQ(parts.tbs[7], Part(info.extensions, info.extensionsLen));
        } else {
            EXPECT_EQ(0xA5A5A5A5u, static_cast<uint32_t>(info.extensionsLen));
        }
        if (detail >= KV_CERT_DETAIL_SIGNATURE) {
            EXPECT_EQ(KV_ASYM_RSA, info.signAlg);
            EXPECT_EQ(KV_HASH_SHA256, info.signHash);
            // The content of a BIT STRING begins with the count of unused bits, 00 here, before
            // the 256 signature bytes.
            EXPECT_EQ(Content(parts.outer[2]),
                      Hex("00") + Bytes(info.signature, info.signature + 256));
        } else {
            EXPECT_EQ(0xA5A5A5A5u, info.signAlg);
            EXPECT_EQ(0xA5A5A5A5u, info.signatureLen);
        }
    }
}

TEST_F(CertOpenssl, GetParamReadsFromTheCertificatesOwnLength) {
    const Bytes der = Der("rsa_leaf");
    BlkCertInfoTag info;
    ASSERT_EQ(KV_OK, Parse(der, nullptr, &info));
    // Bytes after the certificate are not looked at; a cut certificate is refused.
    const Bytes padded = der + Bytes(7, 0xEE);
    char text[KV_CERT_TIME_TEXT_SIZE];
    for (uint32_t which : {KV_CERT_PARAM_NOT_BEFORE, KV_CERT_PARAM_NOT_AFTER}) {
        uint32_t n = sizeof text;
        ASSERT_EQ(KV_OK, KvCertGetParam(padded.data(), static_cast<int32_t>(padded.size()), which,
                                        reinterpret_cast<uint8_t*>(text), &n));
        EXPECT_EQ(ValidityText(info, which == KV_CERT_PARAM_NOT_AFTER), text);
    }
    uint8_t alg[4];
    // A null output is a size query: it returns KV_OK and sets n to 4, which the next call uses as
    // its capacity.
    uint32_t n = 0;
    EXPECT_EQ(KV_OK, KvCertGetParam(der.data(), static_cast<int32_t>(der.size()),
                                    KV_CERT_PARAM_SIGN_ALG, nullptr, &n));
    EXPECT_EQ(4u, n);
    ASSERT_EQ(KV_OK, KvCertGetParam(der.data(), static_cast<int32_t>(der.size()),
                                    KV_CERT_PARAM_SIGN_ALG, alg, &n));
    const uint32_t rsa = KV_ASYM_RSA;
    EXPECT_EQ(0, std::memcmp(alg, &rsa, 4));

    n = sizeof alg;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvCertGetParam(der.data(), static_cast<int32_t>(der.size() - 1),
                                                  KV_CERT_PARAM_SIGN_ALG, alg, &n));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvCertGetParam(der.data(), static_cast<int32_t>(der.size()), 3, alg, &n));
    // One byte short of the 4 needed; n is raised to the required size although the call fails.
    n = 3;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvCertGetParam(der.data(), static_cast<int32_t>(der.size()),
                                                      KV_CERT_PARAM_SIGN_ALG, alg, &n));
    EXPECT_EQ(4u, n);
    // An ECDSA signature names no curve, and there is no issuer key to tell it.
    const Bytes ec = Der("ec");
    n = sizeof alg;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvCertGetParam(ec.data(), static_cast<int32_t>(ec.size()),
                                                  KV_CERT_PARAM_SIGN_ALG, alg, &n));
}

TEST_F(CertOpenssl, MalformedCertificates) {
    const Bytes oidSpki = Tlv(0x30, Tlv(0x30, Tlv(0x06, Hex("2A0304"))) + Tlv(0x03, Hex("0000")));
    const struct {
        const char* what;
        std::function<Bytes(CertParts&)> change;
        uint32_t expected;
    } cases[] = {
        {"no version",
         [](CertParts& c) {
             c.tbs.erase(c.tbs.begin());
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
        {"serial not an INTEGER",
         [](CertParts& c) {
             c.tbs[1][0] = 0x04;
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
        {"no subjectPublicKeyInfo",
         [](CertParts& c) {
             // Keeps version to subject and drops the key and what follows it.
             c.tbs.resize(6);
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
        {"unknown key algorithm",
         [&](CertParts& c) {
             c.tbs[6] = oidSpki;
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
        {"tbsCertificate a SET",
         [](CertParts& c) {
             // Der() takes over this tag byte when it rebuilds the element.
             c.outer[0][0] = 0x31;
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
        {"unknown signature algorithm",
         [](CertParts& c) {
             c.outer[1] = Tlv(0x30, Tlv(0x06, Hex("2A0304")));
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
        {"no signature",
         [](CertParts& c) {
             c.outer.resize(2);
             return c.Der();
         },
         KV_ERR_INVALID_PARAM},
        {"signature an OCTET STRING",
         [](CertParts& c) {
             c.outer[2][0] = 0x04;
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
        {"trailing byte", [](CertParts& c) { return c.Der() + Hex("00"); }, KV_ERR_INVALID_DATA},
        {"cut short",
         [](CertParts& c) {
             Bytes d = c.Der();
             d.pop_back();
             return d;
         },
         KV_ERR_INVALID_DATA},
        {"serial length not minimal",
         [](CertParts& c) {
             const Bytes v = Content(c.tbs[1]);
             // The long form 81 for a length below 128, here 02 81 15 for the 21 content bytes:
             // legal BER but not DER.
             c.tbs[1] = Hex("0281") + Bytes{static_cast<uint8_t>(v.size())} + v;
             return c.Der();
         },
         KV_ERR_INVALID_DATA},
    };
    const Bytes der = Der("rsa_leaf");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CertParts parts(der);
        // The unchanged parts must give back the same bytes; otherwise a refusal might stem from
        // the rebuilding and not from the change.
        ASSERT_EQ(der, parts.Der());
        BlkCertInfoTag info;
        // No issuer key is passed, so a signature that no longer fits does not hide the error
        // under test.
        EXPECT_EQ(c.expected, Parse(c.change(parts), nullptr, &info));
    }
    BlkCertInfoTag info{};
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParse(nullptr, 10, nullptr, 1, &info));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCertParse(der.data(), 0, nullptr, 1, &info));
    EXPECT_EQ(KV_ERR_INVALID_PARAM,
              KvCertParse(der.data(), static_cast<int32_t>(der.size()), nullptr, 1, nullptr));
}

TEST_F(CertOpenssl, UniqueIdentifiersHideTheExtensions) {
    CertParts parts(Der("rsa_leaf"));
    // 81 is the implicit tag [1] of issuerUniqueID, and its content is that of a BIT STRING: no
    // unused bits, then AB. It goes between the key at index 6 and the extensions, which the
    // parser then reports as absent instead of failing.
    parts.tbs.insert(parts.tbs.begin() + 7, Hex("81 02 00 AB"));
    BlkCertInfoTag info;
    ASSERT_EQ(KV_OK, Parse(parts.Der(), nullptr, &info, KV_CERT_DETAIL_EXTENSIONS));
    EXPECT_EQ(nullptr, info.extensions);
    EXPECT_EQ(0, info.extensionsLen);
}

}  // namespace
