// The token's objects as a search sees them: container keys and certificates of an RSA and an
// SM2 container, data objects, and what a login adds. Certificates and keys are checked
// against OpenSSL's reading of the certificates.

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "p11/types/P11VendorIds.h"
#include "p11_fixture.h"

namespace KvP11Test {
namespace {

// Compares what searches and attribute reads return with fixed expectations and with OpenSSL's
// reading of the same certificates. The helpers turn OpenSSL values into byte strings, the form in
// which Attr() returns attributes, so that both sides compare directly. The tests build on a fixed
// token of two containers with two key pairs each, and on the order in which a search lists their
// objects, since they pick objects by index.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Gives null when the bytes are not a certificate, so the caller checks before use. d2i_X509 moves
// the pointer it is given, hence the local p.
X509Ptr ParseCert(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// With out null, i2d_X509_NAME allocates the buffer itself, and it is freed here once copied. A
// failed encoding gives a negative n and so an empty string.
std::string NameDer(const X509_NAME* name) {
    unsigned char* out = nullptr;
    const int n = i2d_X509_NAME(name, &out);
    std::string der(reinterpret_cast<char*>(out), n > 0 ? n : 0);
    OPENSSL_free(out);
    return der;
}

// Big-endian bytes without leading zeros, as long as the number needs, which is also the form of
// CKA_MODULUS.
std::string BnBytes(const BIGNUM* bn) {
    std::string bytes(BN_num_bytes(bn), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&bytes[0]));
    return bytes;
}

// The public values of a certificate's key: RSA modulus, or the SM2 point X || Y.
std::string CertKeyValue(X509* cert) {
    // Borrowed from the certificate: it is not freed here and lasts only as long as cert.
    EVP_PKEY* key = X509_get0_pubkey(cert);
    BIGNUM* n = nullptr;
    // Only an RSA key has the parameter "n", so success here tells the two key types apart.
    // OpenSSL allocates the number because n is null, and it must be freed.
    if (EVP_PKEY_get_bn_param(key, "n", &n) == 1) {
        const std::string modulus = BnBytes(n);
        BN_free(n);
        return modulus;
    }
    // An uncompressed point is one format byte followed by X and Y of 32 bytes each, 65 in all.
    // Another length or a failed read gives an empty string, which matches no real key value.
    unsigned char point[65];
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(key, "encoded-pub-key", point, sizeof(point), &length) !=
            1 ||
        length != 65)
        return "";
    // Skips the format byte, leaving the 64 bytes of X and Y.
    return std::string(reinterpret_cast<char*>(point) + 1, 64);
}

class CObjectsTest : public CP11Test {
protected:
    CK_ULONG Class(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h) { return UlongAttr(s, h, CKA_CLASS); }
};

TEST_F(CObjectsTest, PublicObjectsOfBothContainersInContainerOrder) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    const std::vector<CK_OBJECT_HANDLE> found = Find(s);
    // Two containers times two key pairs times a public key and a certificate make 8. Private keys
    // are absent because nobody is logged in.
    ASSERT_EQ(found.size(), 8u);
    struct Expected {
        CK_OBJECT_CLASS cls;
        const char* label;
        const char* id;
    };
    // Both pairs of a container share its label, so only the number at the end of CKA_ID tells
    // them apart. A public key and its certificate have the same CKA_ID, which is how an
    // application matches them.
    const Expected expected[] = {
        {CKO_PUBLIC_KEY, "rsa-1", "rsa-1#1"}, {CKO_CERTIFICATE, "rsa-1", "rsa-1#1"},
        {CKO_PUBLIC_KEY, "rsa-1", "rsa-1#2"}, {CKO_CERTIFICATE, "rsa-1", "rsa-1#2"},
        {CKO_PUBLIC_KEY, "sm2-2", "sm2-2#1"}, {CKO_CERTIFICATE, "sm2-2", "sm2-2#1"},
        {CKO_PUBLIC_KEY, "sm2-2", "sm2-2#2"}, {CKO_CERTIFICATE, "sm2-2", "sm2-2#2"},
    };
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Class(s, found[i]), expected[i].cls);
        EXPECT_EQ(Attr(s, found[i], CKA_LABEL), expected[i].label);
        EXPECT_EQ(Attr(s, found[i], CKA_ID), expected[i].id);
        // A CK_BBOOL is a single byte, so it is compared with a string of length 1. For CK_FALSE
        // that is one zero byte, not an empty string.
        EXPECT_EQ(Attr(s, found[i], CKA_TOKEN), std::string(1, CK_TRUE));
        EXPECT_EQ(Attr(s, found[i], CKA_PRIVATE), std::string(1, CK_FALSE));
    }
}

TEST_F(CObjectsTest, CertificatesAndPublicKeysAgreeWithOpenSsl) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    const std::vector<CK_OBJECT_HANDLE> found = Find(s);
    ASSERT_EQ(found.size(), 8u);
    // Steps by pairs: the public key is at an even index and its certificate right after it, in
    // the order checked by the test above.
    for (size_t i = 0; i < found.size(); i += 2) {
        SCOPED_TRACE(i);
        const CK_OBJECT_HANDLE key = found[i];
        const CK_OBJECT_HANDLE certificate = found[i + 1];
        X509Ptr cert = ParseCert(Attr(s, certificate, CKA_VALUE));
        ASSERT_TRUE(cert);
        EXPECT_EQ(UlongAttr(s, certificate, CKA_CERTIFICATE_TYPE), CKC_X_509);
        EXPECT_EQ(Attr(s, certificate, CKA_SUBJECT), NameDer(X509_get_subject_name(cert.get())));
        EXPECT_EQ(Attr(s, certificate, CKA_ISSUER), NameDer(X509_get_issuer_name(cert.get())));
        // Indexes 0 and 2 belong to the RSA container, 4 and 6 to the SM2 one.
        const bool sm2 = i >= 4;
        if (sm2) {
            EXPECT_EQ(Attr(s, key, P11Vendor(kP11VendorCurve)), "ChinaSM2Curve");
            // The token gives the point as two vendor attributes. Joined X first, they must equal
            // the 64 bytes that CertKeyValue returns.
            EXPECT_EQ(
                Attr(s, key, P11Vendor(kP11VendorEcX)) + Attr(s, key, P11Vendor(kP11VendorEcY)),
                CertKeyValue(cert.get()));
        } else {
            EXPECT_EQ(UlongAttr(s, key, CKA_KEY_TYPE), CKK_RSA);
            EXPECT_EQ(Attr(s, key, CKA_MODULUS), CertKeyValue(cert.get()));
        }
    }
}

TEST_F(CObjectsTest, LoginAddsThePrivateKeys) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    ASSERT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    const std::vector<CK_OBJECT_HANDLE> found = Find(s);
    // The 8 public objects and two private keys for each of the two containers.
    ASSERT_EQ(found.size(), 12u);
    // Per container: the public objects of both key pairs, then the two private keys.
    const CK_OBJECT_CLASS order[] = {CKO_PUBLIC_KEY,  CKO_CERTIFICATE, CKO_PUBLIC_KEY,
                                     CKO_CERTIFICATE, CKO_PRIVATE_KEY, CKO_PRIVATE_KEY};
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        // The order repeats for each container: indexes 0 to 5 are the RSA objects, 6 to 11 the
        // SM2 ones. Index 10, for example, is checked against order[4], a private key.
        EXPECT_EQ(Class(s, found[i]), order[i % 6]);
    }
    // Index 4 is the first private key of the first container, the partner of the public key at
    // index 0. The ID and modulus checks below confirm the pairing.
    const CK_OBJECT_HANDLE rsaSignKey = found[4];
    EXPECT_EQ(Attr(s, rsaSignKey, CKA_ID), "rsa-1#1");
    EXPECT_EQ(Attr(s, rsaSignKey, CKA_SENSITIVE), std::string(1, CK_TRUE));
    EXPECT_EQ(Attr(s, rsaSignKey, CKA_MODULUS), Attr(s, found[0], CKA_MODULUS));
    CK_BYTE secret[8];
    CK_ATTRIBUTE exponent{CKA_PRIVATE_EXPONENT, secret, sizeof(secret)};
    // The buffer is also too small for an RSA private exponent, but the answer names the
    // sensitivity, not the size.
    EXPECT_EQ(fl_->C_GetAttributeValue(s, rsaSignKey, &exponent, 1), CKR_ATTRIBUTE_SENSITIVE);
}

TEST_F(CObjectsTest, SearchTemplatesAndStates) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(false);
    char label[] = "sm2-2";
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    EXPECT_EQ(Find(s, {{CKA_LABEL, label, 5}}).size(), 4u);
    EXPECT_EQ(Find(s, {{CKA_LABEL, label, 5}, {CKA_CLASS, &cls, sizeof(cls)}}).size(), 2u);
    // Length 4 makes the template "sm2-". It finds nothing, since a label must match as a whole
    // and not just at its start.
    EXPECT_EQ(Find(s, {{CKA_LABEL, label, 4}}).size(), 0u);

    CK_OBJECT_HANDLE h[4];
    // Starts at a value no call here returns, so the later check for 0 shows that the call wrote
    // it.
    CK_ULONG n = 99;
    EXPECT_EQ(fl_->C_FindObjects(s, h, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
    ASSERT_EQ(fl_->C_FindObjectsInit(s, nullptr, 0), CKR_OK);
    EXPECT_EQ(fl_->C_FindObjectsInit(s, nullptr, 0), CKR_OPERATION_ACTIVE);
    // Room for no handles is a valid request. Neither this call nor the refused one after it uses
    // up results, as the total of 8 below shows.
    EXPECT_EQ(fl_->C_FindObjects(s, h, 0, &n), CKR_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(fl_->C_FindObjects(s, nullptr, 4, &n), CKR_ARGUMENTS_BAD);
    size_t total = 0;
    // Reads 4, 4 and then 0 handles; the empty answer ends the loop.
    do {
        ASSERT_EQ(fl_->C_FindObjects(s, h, 4, &n), CKR_OK);
        total += n;
    } while (n > 0);
    EXPECT_EQ(total, 8u);
    EXPECT_EQ(fl_->C_FindObjects(s, h, 4, &n), CKR_OK);
    EXPECT_EQ(n, 0u) << "keeps answering nothing once every handle was read";
    EXPECT_EQ(fl_->C_FindObjectsFinal(s), CKR_OK);
    // Closing a search that is already closed succeeds, unlike C_FindObjects, which needs an
    // active one.
    EXPECT_EQ(fl_->C_FindObjectsFinal(s), CKR_OK);
}

TEST_F(CObjectsTest, DataObjectsOnTheTokenAndInTheSession) {
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE s = Open(true);
    ASSERT_EQ(fl_->C_Login(s, CKU_USER, Pin(kUserPin), PinLen(kUserPin)), CKR_OK);
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    char tokenLabel[] = "note";
    char sessionLabel[] = "scratch";
    CK_BYTE value[] = {1, 2, 3, 4, 5};
    // CKA_PRIVATE is false so that the session at the end, which does not log in, can still find
    // this object.
    CK_ATTRIBUTE onToken[] = {{CKA_CLASS, &data, sizeof(data)},
                              {CKA_TOKEN, &yes, 1},
                              {CKA_PRIVATE, &no, 1},
                              {CKA_LABEL, tokenLabel, 4},
                              {CKA_VALUE, value, sizeof(value)}};
    // The same class with CKA_TOKEN false, so it lives in the session. Its value is only the first
    // two bytes.
    CK_ATTRIBUTE inSession[] = {{CKA_CLASS, &data, sizeof(data)},
                                {CKA_TOKEN, &no, 1},
                                {CKA_LABEL, sessionLabel, 7},
                                {CKA_VALUE, value, 2}};
    CK_OBJECT_HANDLE stored = 0;
    CK_OBJECT_HANDLE scratch = 0;
    ASSERT_EQ(fl_->C_CreateObject(s, onToken, 5, &stored), CKR_OK);
    ASSERT_EQ(fl_->C_CreateObject(s, inSession, 4, &scratch), CKR_OK);
    const std::vector<CK_OBJECT_HANDLE> found = Find(s, {{CKA_CLASS, &data, sizeof(data)}});
    ASSERT_EQ(found.size(), 2u);
    // The session object was created second, so the order does not follow creation.
    EXPECT_EQ(found[0], scratch) << "session objects come first";
    EXPECT_EQ(found[1], stored);
    EXPECT_EQ(Attr(s, stored, CKA_VALUE), std::string(reinterpret_cast<char*>(value), 5));

    // Another session sees the token's object, a new provider instance too.
    ASSERT_EQ(fl_->C_Finalize(nullptr), CKR_OK);
    // The provider was finalised directly, so the fixture's flag is cleared by hand before Init()
    // is called again.
    initialised_ = false;
    ASSERT_EQ(Init(), CKR_OK);
    const CK_SESSION_HANDLE again = Open(false);
    const std::vector<CK_OBJECT_HANDLE> after = Find(again, {{CKA_LABEL, tokenLabel, 4}});
    ASSERT_EQ(after.size(), 1u);
    // The value is read back after a full restart, so it comes from the token and not from memory
    // of the earlier run.
    EXPECT_EQ(Attr(again, after[0], CKA_VALUE), std::string(reinterpret_cast<char*>(value), 5));
    // Reading a token object works in a read-only session, but destroying it is refused.
    EXPECT_EQ(fl_->C_DestroyObject(again, after[0]), CKR_SESSION_READ_ONLY);
}

}  // namespace
}  // namespace KvP11Test
