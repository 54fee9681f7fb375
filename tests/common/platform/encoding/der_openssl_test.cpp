// DER made by the openssl command at test time: keys, certificates, requests, CRLs and
// PKCS#7 must come back byte for byte, and names must read as OpenSSL writes them.

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <memory>
#include <string>

#include "EncTestUtil.h"
#include "platform/encoding/KvDer.h"
#include "platform/base/KvResult.h"

namespace {

// Passed through a shell, so the single quotes keep the subject as one argument. The -utf8 option
// makes openssl take the values as UTF-8.
const char kSubjectArgs[] =
    "-utf8 -subj '/C=CN/ST=\xE5\x8C\x97\xE4\xBA\xAC/O=\xE6\xB5\x8B\xE8\xAF\x95\xE6\x9C\xBA"
    "\xE6\x9E\x84/OU=\xE7\xA0\x94\xE5\x8F\x91\xE9\x83\xA8/CN=\xE5\xBC\xA0\xE4\xB8\x89/"
    "emailAddress=a@b.cn'";
// The same name in the library's notation: commas instead of slashes, S for ST and E for
// emailAddress, in the same order as the subject above.
const char kSubjectText[] =
    "C=CN,S=\xE5\x8C\x97\xE4\xBA\xAC,O=\xE6\xB5\x8B\xE8\xAF\x95\xE6\x9C\xBA\xE6\x9E\x84,"
    "OU=\xE7\xA0\x94\xE5\x8F\x91\xE9\x83\xA8,CN=\xE5\xBC\xA0\xE4\xB8\x89,E=a@b.cn";

// The key pairs and files are made once for the whole suite and then just read by the tests. The
// directory pointer and the success flag are static because each test gets a new fixture object.
class OpensslDer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new OpensslDir();
        const OpensslDir& d = *dir_;
        const std::string ext =
            " -addext 'keyUsage=critical,digitalSignature,keyCertSign'"
            " -addext 'subjectAltName=DNS:example.cn,email:a@b.cn'";
        // The order matters, since later commands read what earlier ones wrote: rsa.key comes
        // first, MakeCrl needs rsa_cert.der, and the PKCS#7 step needs both crl.pem and
        // rsa_cert.pem. The chain stops at the first failure and leaves ok_ false.
        ok_ = d.Run("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out rsa.key") &&
              d.Run("rsa -in rsa.key -traditional -outform DER -out rsa_pkcs1.der") &&
              d.Run("rsa -in rsa.key -RSAPublicKey_out -outform DER -out rsa_pub_pkcs1.der") &&
              d.Run("pkcs8 -topk8 -nocrypt -in rsa.key -outform DER -out rsa_pkcs8.der") &&
              d.Run("pkey -in rsa.key -pubout -outform DER -out rsa_spki.der") &&
              d.Run("req -x509 -key rsa.key -sha256 -days 30 " + std::string(kSubjectArgs) + ext +
                    " -outform DER -out rsa_cert.der") &&
              d.Run("req -new -key rsa.key " + std::string(kSubjectArgs) +
                    " -outform DER -out rsa_csr.der") &&
              d.Run("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out ec.key") &&
              d.Run("ec -in ec.key -outform DER -out ec_sec1.der") &&
              d.Run("req -x509 -key ec.key -sha384 -days 30 -subj /CN=ec" + ext +
                    " -outform DER -out ec_cert.der") &&
              d.Run("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out sm2.key") &&
              d.Run("req -x509 -key sm2.key -sm3 -sigopt distid:1234567812345678 -days 30 " +
                    std::string(kSubjectArgs) + " -outform DER -out sm2_cert.der") &&
              MakeCrl(d) && d.Run("x509 -inform DER -in rsa_cert.der -out rsa_cert.pem") &&
              d.Run("crl2pkcs7 -in crl.pem -certfile rsa_cert.pem -outform DER -out p7.der");
    }

    static bool MakeCrl(const OpensslDir& d) {
        // The database and the CRL number have to exist before the ca command runs. The other
        // certificate is revoked before the list is generated, so the CRL holds an entry. ca.pem
        // is the RSA certificate again, which belongs to the rsa.key used for signing.
        return d.WriteFile("index.txt", "") && d.WriteFile("crlnumber", "01\n") &&
               d.WriteFile("ca.cnf",
                           "[ca]\ndefault_ca = CA_default\n[CA_default]\n"
                           "database = index.txt\ncrlnumber = crlnumber\ndefault_md = sha256\n"
                           "default_crl_days = 30\n") &&
               d.Run(
                   "req -x509 -newkey rsa:1024 -nodes -keyout other.key -subj /CN=other "
                   "-days 3 -out other.pem") &&
               d.Run("x509 -inform DER -in rsa_cert.der -out ca.pem") &&
               d.Run("ca -config ca.cnf -keyfile rsa.key -cert ca.pem -revoke other.pem") &&
               d.Run("ca -config ca.cnf -keyfile rsa.key -cert ca.pem -gencrl -out crl.pem") &&
               d.Run("crl -in crl.pem -outform DER -out crl.der");
    }

    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A fatal failure in SetUp keeps the test body from running, so missing fixtures are reported
    // as such and not as parser errors.
    void SetUp() override { ASSERT_TRUE(ok_) << "the openssl command could not make the fixtures"; }

    // The caller frees the returned tree, which is null when parsing failed.
    static BlkBerTreeTag* Parse(const Bytes& der) {
        BlkBerTreeTag* t = nullptr;
        EXPECT_EQ(KV_OK, KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), &t));
        return t;
    }

    // The subject Name of a certificate's DER.
    static std::string SubjectText(const Bytes& cert) {
        BlkBerTreeTag* tree = Parse(cert);
        if (tree == nullptr) {
            return "";
        }
        // The root's first child is the part of the certificate that gets signed. With a version
        // field present its children are version, serial number, signature algorithm, issuer,
        // validity, subject, public key and extensions, so the subject has index 5 and eight slots
        // are enough.
        BlkBerTreeTag* tbs[8] = {};
        uint32_t count = 8;
        EXPECT_EQ(KV_OK, KvBerTreeGetChildren(tree->child, tbs, &count));
        std::string text;
        uint32_t len = 0;
        // The count is tested before the slot is used. The call without a buffer gives the length
        // including the terminator, which is why the last character is cut off after the second
        // call.
        if (count > 5 && KvDerTreeGetDnFromSubject(tbs[5], nullptr, &len) == KV_OK) {
            text.resize(len);
            EXPECT_EQ(KV_OK, KvDerTreeGetDnFromSubject(tbs[5], &text[0], &len));
            text.resize(len - 1);
        }
        // The array entries point into this tree, so it is freed only after the name has been
        // read.
        KvDerTreeFree(&tree);
        return text;
    }

    static OpensslDir* dir_;
    static bool ok_;
};

OpensslDir* OpensslDer::dir_ = nullptr;
bool OpensslDer::ok_ = false;

TEST_F(OpensslDer, ParseThenWriteGivesTheInput) {
    const char* files[] = {
        "rsa_pkcs1.der", "rsa_pub_pkcs1.der", "rsa_pkcs8.der", "rsa_spki.der",
        "rsa_cert.der",  "rsa_csr.der",       "ec_sec1.der",   "ec_cert.der",
        "sm2_cert.der",  "crl.der",           "p7.der",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const Bytes der = dir_->Read(file);
        // DerRoundTrip returns an empty vector on failure, which would equal an empty file; the
        // size check rules that match out.
        ASSERT_GT(der.size(), 16u);
        EXPECT_EQ(der, DerRoundTrip(der));
        // A tree and the tree of its own output are equal; one changed content byte is not
        // (where the change still leaves DER).
        BlkBerTreeTag* a = Parse(der);
        BlkBerTreeTag* b = Parse(DerRoundTrip(der));
        EXPECT_EQ(1, KvBerTreeCompare(a, b));
        // Counts on the free to clear b as well: if the changed bytes do not parse, b is not
        // written again, and it is still passed to the free at the end of the loop.
        KvDerTreeFree(&b);
        Bytes changed = der;
        // Flips the lowest bit of the middle byte. It may fall on content or on a tag or length,
        // so either the parse fails or the trees must differ.
        changed[changed.size() / 2] ^= 1;
        if (KvBerTreeDeflat(changed.data(), static_cast<int32_t>(changed.size()), &b) == KV_OK) {
            EXPECT_EQ(0, KvBerTreeCompare(a, b));
        }
        KvDerTreeFree(&a);
        KvDerTreeFree(&b);
    }
}

TEST_F(OpensslDer, ChineseNamesReadAsText) {
    // Covers an RSA and an SM2 certificate made with the same subject; the third certificate has a
    // name with a single part.
    EXPECT_EQ(kSubjectText, SubjectText(dir_->Read("rsa_cert.der")));
    EXPECT_EQ(kSubjectText, SubjectText(dir_->Read("sm2_cert.der")));
    EXPECT_EQ("CN=ec", SubjectText(dir_->Read("ec_cert.der")));
}

TEST_F(OpensslDer, ChineseNameTextGivesOpenSslDer) {
    // OpenSSL's Name with every value a UTF8String, as the text builder writes them.
    const struct {
        const char* field;
        const char* value;
    } entries[] = {
        {"C", "CN"},
        {"ST", "\xE5\x8C\x97\xE4\xBA\xAC"},
        {"O", "\xE6\xB5\x8B\xE8\xAF\x95\xE6\x9C\xBA\xE6\x9E\x84"},
        {"OU", "\xE7\xA0\x94\xE5\x8F\x91\xE9\x83\xA8"},
        {"CN", "\xE5\xBC\xA0\xE4\xB8\x89"},
        {"emailAddress", "a@b.cn"},
    };
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), X509_NAME_free);
    for (const auto& e : entries) {
        // The first -1 lets OpenSSL measure the value, the second appends the entry at the end,
        // and 0 puts it in a set of its own. The loop order therefore fixes the order in the DER.
        ASSERT_EQ(1, X509_NAME_add_entry_by_txt(name.get(), e.field, V_ASN1_UTF8STRING,
                                                reinterpret_cast<const unsigned char*>(e.value), -1,
                                                -1, 0));
    }
    // A null pointer makes i2d_X509_NAME allocate the buffer, so the bytes are copied into want
    // before OPENSSL_free releases it.
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name.get(), &der);
    ASSERT_GT(n, 0);
    const Bytes want(der, der + n);
    OPENSSL_free(der);

    BlkBerTreeTag* built = nullptr;
    // The length passed is in bytes without the terminator, not in characters; each Chinese
    // character counts as three.
    ASSERT_EQ(KV_OK, KvDerTreeNewSubjectSequence(
                         kSubjectText, static_cast<int32_t>(strlen(kSubjectText)), &built));
    uint32_t len = 0;
    ASSERT_EQ(KV_OK, KvBerTreeFlat(built, nullptr, &len));
    Bytes out(len);
    ASSERT_EQ(KV_OK, KvBerTreeFlat(built, out.data(), &len));
    // Compared as hexadecimal text, so a mismatch prints readable bytes.
    EXPECT_EQ(ToHex(want), ToHex(out));

    // And back to the same text.
    std::string text(256, '\0');
    // The capacity covers the terminator. The string keeps its 256 characters afterwards, so the
    // comparison below is made on C strings, which end at the first NUL.
    len = static_cast<uint32_t>(text.size());
    ASSERT_EQ(KV_OK, KvDerTreeGetDnFromSubject(built, &text[0], &len));
    EXPECT_STREQ(kSubjectText, text.c_str());
    KvDerTreeFree(&built);
}

}  // namespace
