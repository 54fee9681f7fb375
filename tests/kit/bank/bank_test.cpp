// The bank's signed-data format against a fixture put together by hand: the builder's DER is
// exactly the structure of the format, the signature inside verifies with OpenSSL under the
// signer certificate's key, and the output buffer and the certificate are checked.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "KitTestCa.h"
#include "bank/TLBank.h"
#include "bank/TLBank_asn1_def.h"
#include "bank_der.h"

namespace {

using namespace bank_test;

// Turns values into DER and lets the tests compare them with the builder's output. A signer's
// certificate and a signature made beforehand go into both the hand-assembled structure and the
// builder, so the two results can be compared byte for byte. The builder's output is then walked
// element by element, and the signature found there is verified with the key of the certificate
// found there. The second test feeds the same builder a short buffer and bad certificates and
// watches the output for writes.
Bytes Oid(const char* text) {
    ASN1_OBJECT* object = OBJ_txt2obj(text, 1);
    unsigned char* der = nullptr;
    const int n = i2d_ASN1_OBJECT(object, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ASN1_OBJECT_free(object);
    return out;
}

// A null output pointer makes OpenSSL allocate the buffer, which is freed here once copied. A
// failed encoding returns zero or less and gives empty bytes.
template <typename T, typename Encoder>
Bytes Der(const T* value, Encoder encode) {
    unsigned char* der = nullptr;
    const int n = encode(value, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

// certDer is the encoding of cert; the same bytes go to the builder and into the fixture.
struct Signer {
    KitTest::Pkey key;
    KitTest::Cert cert;
    Bytes certDer;
};

// An SM2 signer with a certificate whose issuer and serial number are not its own subject's.
Signer MakeSigner() {
    Signer s;
    s.key = KitTest::Sm2Key();
    // This serial takes five content bytes, 12 34 56 78 90, more than a 32-bit integer holds.
    KitTest::CertSpec spec = KitTest::PlainSpec("bank signer", 0x1234567890ULL, 86400);
    spec.issuerName = "C=CN,O=Bank CA";
    s.cert = KitTest::Issue(spec, s.key.get(), nullptr, s.key.get());
    s.certDer = Der(s.cert.get(), i2d_X509);
    return s;
}

Bytes Sm2Sign(EVP_PKEY* key, const Bytes& data) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The first EVP_DigestSign call only reports a maximum size. The second sets n to the real
    // length, which can be smaller for a DER signature, hence the resize.
    size_t n = 0;
    EXPECT_EQ(EVP_DigestSignInit(md.get(), nullptr, EVP_sm3(), nullptr, key), 1);
    EXPECT_EQ(EVP_DigestSign(md.get(), nullptr, &n, data.data(), data.size()), 1);
    Bytes sig(n);
    EXPECT_EQ(EVP_DigestSign(md.get(), sig.data(), &n, data.data(), data.size()), 1);
    sig.resize(n);
    return sig;
}

// No SM2 identifier is set here or in Sm2Sign, so both sides rely on the library's same default.
bool Sm2Verifies(EVP_PKEY* key, const Bytes& data, const Bytes& sig) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(md.get(), nullptr, EVP_sm3(), nullptr, key) == 1 &&
           EVP_DigestVerify(md.get(), sig.data(), sig.size(), data.data(), data.size()) == 1;
}

// The structure the format prescribes, element by element.
Bytes Fixture(const Bytes& data, const Signer& s, const Bytes& signature) {
    const Bytes zero = Tlv(0x02, {0x00});
    // The algorithm identifier holds the OID alone, without a NULL parameter. Oid returns a
    // complete element, so it needs no further tag.
    const Bytes sm3 = Tlv(0x30, Oid("1.2.156.10197.1.401"));
    const Bytes issuer = Der(X509_get_issuer_name(s.cert.get()), i2d_X509_NAME);
    const Bytes serial = Der(X509_get0_serialNumber(s.cert.get()), i2d_ASN1_INTEGER);
    // The encoded issuer name is already a SEQUENCE; the format puts it inside one more before the
    // serial.
    const Bytes info =
        Tlv(0x30, Cat({zero, Tlv(0x30, Cat({Tlv(0x30, issuer), serial})), sm3,
                       Tlv(0x30, Oid("1.2.156.10197.1.301.1")), Tlv(0x04, signature)}));
    // Empty data still leaves an element: A0 02 04 00.
    const Bytes raw = Tlv(0x30, Cat({Oid("1.2.156.10197.6.1.4.2.1"), Tlv(0xA0, Tlv(0x04, data))}));
    const Bytes signer =
        Tlv(0x30, Cat({zero, Tlv(0x31, sm3), raw, Tlv(0xA0, s.certDer), Tlv(0x31, info)}));
    return Tlv(0x30, Cat({Oid("1.2.156.10197.6.1.4.2.2"), Tlv(0xA0, signer)}));
}

// The builder's two calls as the command interface makes them.
long Build(const Bytes& data, const Bytes& cert, const Bytes& signature, Bytes* out) {
    uint32_t size = 0;
    const long query =
        TLBank_DoSignature(data.data(), uint32_t(data.size()), cert.data(), uint32_t(cert.size()),
                           signature.data(), uint32_t(signature.size()), nullptr, &size);
    if (query != 1) {
        return query;
    }
    // The second call gets exactly the size the query reported; if the query fails, out is left
    // untouched.
    out->assign(size, 0);
    return TLBank_DoSignature(data.data(), uint32_t(data.size()), cert.data(),
                              uint32_t(cert.size()), signature.data(), uint32_t(signature.size()),
                              out->data(), &size);
}

class BankFormat : public ::testing::Test {
protected:
    Signer signer_ = MakeSigner();
};

TEST_F(BankFormat, MatchesTheHandMadeStructureAndItsSignatureVerifies) {
    // 300 bytes force the long length form: 300 is 0x012C, so the data's header is 04 82 01 2C.
    for (const Bytes& data :
         {Bytes{'t', 'r', 'a', 'n', 's', 'f', 'e', 'r'}, Bytes{}, Bytes(300, 0x5A)}) {
        SCOPED_TRACE(data.size());
        // SM2 signatures are randomized, so this one signature must serve both the builder and the
        // fixture.
        const Bytes signature = Sm2Sign(signer_.key.get(), data);
        Bytes der;
        ASSERT_EQ(Build(data, signer_.certDer, signature, &der), 1);
        EXPECT_EQ(der, Fixture(data, signer_, signature));

        // Read back as a verifier would: the data, the certificate and the signature.
        const std::vector<Element> top = Children(Children(der)[0].content);
        ASSERT_EQ(top.size(), 2u);
        const std::vector<Element> signerInfo = Children(Children(top[1].content)[0].content);
        ASSERT_EQ(signerInfo.size(), 5u);
        // Element 2 holds an OID and a [0] wrapper; inside the wrapper is the OCTET STRING whose
        // content is the data.
        const Bytes raw = Children(Children(signerInfo[2].content)[1].content)[0].content;
        EXPECT_EQ(raw, data);
        // The whole element is taken, since d2i_X509 needs the certificate's own outer tag and
        // length.
        const Bytes certDer = Children(signerInfo[3].content)[0].whole;
        const unsigned char* p = certDer.data();
        std::unique_ptr<X509, decltype(&X509_free)> cert(
            d2i_X509(nullptr, &p, long(certDer.size())), X509_free);
        ASSERT_TRUE(cert);
        // The fifth field of the signer info, after version, issuer with serial, digest algorithm
        // and signature algorithm.
        const Bytes sig = Children(Children(signerInfo[4].content)[0].content)[4].content;
        EXPECT_TRUE(Sm2Verifies(X509_get0_pubkey(cert.get()), raw, sig));

        // The kit's own codec reads it back too.
        p = der.data();
        TLBank_Signature* parsed = d2i_TLBank_Signature(nullptr, &p, long(der.size()));
        ASSERT_NE(parsed, nullptr);
        EXPECT_EQ(sk_SignerInfo_num(parsed->signers), 1);
        TLBank_Signature_free(parsed);
    }
}

TEST_F(BankFormat, OutputBufferAndCertificateChecks) {
    const Bytes data = {1, 2, 3};
    const Bytes signature = Sm2Sign(signer_.key.get(), data);
    uint32_t size = 0;
    ASSERT_EQ(
        TLBank_DoSignature(data.data(), 3, signer_.certDer.data(), uint32_t(signer_.certDer.size()),
                           signature.data(), uint32_t(signature.size()), nullptr, &size),
        1);
    // The 0xEE filling makes a stray write visible in the comparisons below.
    Bytes out(size, 0xEE);
    uint32_t shortSize = size - 1;
    EXPECT_EQ(
        TLBank_DoSignature(data.data(), 3, signer_.certDer.data(), uint32_t(signer_.certDer.size()),
                           signature.data(), uint32_t(signature.size()), out.data(), &shortSize),
        long(0x82080009));
    // The refused call still reports the full size needed.
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(out, Bytes(size, 0xEE)) << "nothing written into a short buffer";

    Bytes withTrailing = signer_.certDer;
    withTrailing.push_back(0);
    // A const reference gives both pointers in the loop's braced list the same type, which its
    // deduction requires.
    const Bytes& trailing = withTrailing;
    const Bytes notDer = {'c', 'e', 'r', 't'};
    for (const Bytes* cert : {&notDer, &trailing}) {
        // Full capacity, set anew for each certificate, so that only the certificate can cause the
        // refusal.
        uint32_t capacity = uint32_t(out.size());
        EXPECT_EQ(
            TLBank_DoSignature(data.data(), 3, cert->data(), uint32_t(cert->size()),
                               signature.data(), uint32_t(signature.size()), out.data(), &capacity),
            long(0x8208005B));
        EXPECT_EQ(out, Bytes(size, 0xEE));
    }
}

}  // namespace
