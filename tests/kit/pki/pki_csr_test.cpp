// Certificate requests around software keys: the subject of the DN text, the key told apart by
// its length, and requests signed by OpenSSL through the kit's to-be-signed bytes, verified by
// `openssl req -verify`.

#include <gtest/gtest.h>
#include <openssl/core_names.h>

#include <string>

#include "PkiPeers.h"
#include "base/drav_c_codes.h"
#include "pki/csr/drav_c_csr.h"

namespace {

using namespace PkiTest;

// An uncompressed SM2 point takes 65 bytes: one form byte and two coordinates of 32 bytes. That
// length matters, since genX509req_tbs recognises an SM2 key by it.
Bytes Sm2Point(EVP_PKEY* key) {
    Bytes point(65);
    size_t n = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point.data(),
                                    point.size(), &n);
    point.resize(n);
    return point;
}

// Given a null pointer, i2d_PUBKEY allocates the DER itself, so it is copied and then freed with
// OPENSSL_free.
Bytes Spki(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(key, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// The return code must be 0 for every DN and key the tests pass, malformed ones included; what
// went wrong shows only in the request's subject or key. The raw request goes straight into
// DravX509Req, and no test frees it by hand.
DravX509Req Request(const char* dn, const Bytes& key) {
    X509_REQ* req = nullptr;
    EXPECT_EQ(genX509req_tbs(dn, key.data(), uint32_t(key.size()), &req), 0);
    return DravX509Req(req);
}

// The subject as OpenSSL prints it, RDNs in order: "CN=a+OU=b,O=c".
std::string Subject(X509_REQ* req) {
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_REQ_get_subject_name(req), 0,
                       XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_UTF8_CONVERT);
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    // BIO_get_mem_data returns a pointer into the BIO's own memory, so the text has to be copied
    // before BIO_free. No escaping flag is set above, which is why an escaped DN prints as plain
    // a/b+c.
    std::string out(text, n);
    BIO_free(bio);
    return out;
}

TEST(CsrSubject, DnTexts) {
    const Pkey key = NewSm2Key();
    const Bytes point = Sm2Point(key.get());
    struct Case {
        const char* dn;
        const char* subject;
        int rdns;
    };
    // An unknown attribute type or an empty value drops only that entry, while a missing leading
    // slash, a missing equals sign or a trailing backslash leaves the whole subject empty. A
    // backslash makes the next slash or plus part of the value. Long names and dotted OIDs work
    // like short names.
    const Case cases[] = {
        {"/C=CN/O=Example/CN=Example", "C=CN,O=Example,CN=Example", 3},
        {"/CN=a+OU=b/O=c", "CN=a+OU=b,O=c", 2},
        {"/XX=1/CN=a", "CN=a", 1},
        {"/CN=/O=b", "O=b", 1},
        {"/CN", "", 0},
        {"CN=a", "", 0},
        {"/CN=a\\", "", 0},
        {"/CN=a\\/b\\+c/2.5.4.10=dotted", "CN=a/b+c,O=dotted", 2},
        {"/commonName=long name", "CN=long name", 1},
        {"/", "", 0},
        {nullptr, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn != nullptr ? c.dn : "null");
        const DravX509Req req = Request(c.dn, point);
        ASSERT_TRUE(req);
        EXPECT_EQ(Subject(req.get()), c.subject);
        const X509_NAME* name = X509_REQ_get_subject_name(req.get());
        const int count = X509_NAME_entry_count(name);
        // X509_NAME_ENTRY_set gives the zero-based number of the RDN an entry belongs to, so the
        // last entry's number plus one is the RDN count. For /CN=a+OU=b/O=c the three entries have
        // 0, 0 and 1, which makes 2. An empty name has no last entry and counts as 0.
        EXPECT_EQ(count > 0 ? X509_NAME_ENTRY_set(X509_NAME_get_entry(name, count - 1)) + 1 : 0,
                  c.rdns);
        for (int i = 0; i < count; ++i) {
            // This holds for the country too, which is customarily a PrintableString.
            EXPECT_EQ(ASN1_STRING_type(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i))),
                      V_ASN1_UTF8STRING);
        }
    }
}

TEST(CsrKey, ToldApartByLength) {
    const Pkey sm2 = NewSm2Key();
    const Bytes point = Sm2Point(sm2.get());
    DravX509Req req = Request("/CN=a", point);
    EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), NID_SM2_with_SM3);
    EVP_PKEY* key = X509_REQ_get0_pubkey(req.get());
    ASSERT_NE(key, nullptr);
    // EVP_PKEY_eq has negative results as well as 0 for keys that differ or cannot be compared, so
    // only 1 counts as equal.
    EXPECT_EQ(EVP_PKEY_eq(key, sm2.get()), 1);
    EXPECT_EQ(X509_REQ_get_version(req.get()), 0);
    EXPECT_EQ(X509_REQ_get_attr_count(req.get()), 0);

    const Pkey rsa = NewRsaKey(1024);
    req = Request("/CN=a", Spki(rsa.get()));
    EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), NID_sha256WithRSAEncryption);
    ASSERT_NE(X509_REQ_get0_pubkey(req.get()), nullptr);
    EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(req.get()), rsa.get()), 1);

    // 64 or 66 bytes are taken for an RSA key, which does not parse: no key.
    for (size_t n : {64u, 66u}) {
        // The sizes lie one byte either side of 65: the point loses its last byte, or gains a
        // 0x01. The request is still made, with the RSA signature algorithm but no public key.
        Bytes wrong = point;
        wrong.resize(n, 0x01);
        req = Request("/CN=a", wrong);
        ASSERT_TRUE(req);
        EXPECT_EQ(X509_REQ_get0_pubkey(req.get()), nullptr);
        EXPECT_EQ(X509_REQ_get_signature_nid(req.get()), NID_sha256WithRSAEncryption);
    }
}

TEST(CsrSigned, OpenSslVerifiesRequestsSignedOverTheKitsBytes) {
    for (bool sm2 : {false, true}) {
        SCOPED_TRACE(sm2 ? "SM2" : "RSA");
        const Pkey key = sm2 ? NewSm2Key() : NewRsaKey(2048);
        const DravX509Req req =
            Request("/C=CN/O=Kit/CN=Request", sm2 ? Sm2Point(key.get()) : Spki(key.get()));
        std::vector<unsigned char> tbs;
        ASSERT_EQ(drav_c_csr_tbs(req.get(), &tbs), 0u);
        // The digest has to fit the signature algorithm already named inside the signed bytes:
        // SHA-256 with RSA, SM3 with SM2.
        const Bytes signature =
            sm2 ? Sm2Sign(key.get(), tbs) : RsaSign(key.get(), EVP_sha256(), tbs);
        uint32_t size = 0;
        // A null buffer asks only for the size. The same request is then finished twice more, so
        // neither this call nor the short one may spoil it.
        ASSERT_EQ(drav_c_csr_finish(req.get(), signature.data(), signature.size(), nullptr, &size),
                  0u);
        Bytes der(size - 1);
        uint32_t length = size - 1;
        EXPECT_EQ(
            drav_c_csr_finish(req.get(), signature.data(), signature.size(), der.data(), &length),
            DRAV_E_BUFFER_TOO_SMALL);
        // The short call has raised length from size - 1 to the full size, and the last call takes
        // it as its capacity.
        EXPECT_EQ(length, size);
        der.resize(size);
        ASSERT_EQ(
            drav_c_csr_finish(req.get(), signature.data(), signature.size(), der.data(), &length),
            0u);
        EXPECT_TRUE(RequestVerifies(der));
        EXPECT_TRUE(OpensslRequestVerifies(der));
        // The signature bit string has no unused bits; a damaged request does not verify.
        const unsigned char* p = der.data();
        X509_REQ* parsed = d2i_X509_REQ(nullptr, &p, long(der.size()));
        const ASN1_BIT_STRING* bits = nullptr;
        X509_REQ_get0_signature(parsed, &bits, nullptr);
        EXPECT_EQ(Bytes(bits->data, bits->data + bits->length), signature);
        // The low three bits of the flags hold the number of unused bits in the last byte.
        EXPECT_EQ(bits->flags & 0x07, 0);
        X509_REQ_free(parsed);
        // The signature is the last field of a request, so the fifth byte from the end lies inside
        // it, and the lengths in the DER stay as they were.
        der[der.size() - 5] ^= 1;
        EXPECT_FALSE(OpensslRequestVerifies(der));
    }
}

}  // namespace
