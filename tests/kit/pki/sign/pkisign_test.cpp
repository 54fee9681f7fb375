// Token signatures, RSA PKCS#7 and GM/T 0010 SM2 signed data of the kit's function interface
// (first build) on the virtual token, every result checked by OpenSSL.

#include <gtest/gtest.h>
#include <openssl/ess.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "KitPkiToken.h"
#include "KitTsa.h"
#include "base/drav_c_codes.h"
#include "pki/gmsigned/drav_sm2_signed.h"
#include "pki/gmsigned/sm2_asn1_def.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_pkcs7_sign.h"
#include "pki/sign/drav_c_sign.h"

namespace {

using namespace KitTest;

// This value names a whole signature algorithm, not a bare digest. The raw signing call and
// DRAV_C_CombinPKCS7WithAttr take it, while the calls that ask for a digest code take 4 for
// SHA-256.
constexpr uint32_t kSha256Id = 0x10004;

// Opens the kit on the virtual token for one test and closes it when the test leaves scope, also
// after a failed ASSERT. A constructor cannot hold a gtest ASSERT, so the result is kept in rc and
// each test asserts it before using handle.
class Handle {
public:
    Handle() { rc = DRAV_C_Initialize(&handle, 0, Pki().keySN.c_str(), 0); }
    ~Handle() { DRAV_C_Finalize(handle); }
    DRAV_HANDLE handle = nullptr;
    long rc;
};

const Bytes kData = BytesOf("the data the kit signs");

// A DER PKCS#7 signedData and its first signer.
struct Parsed {
    // d2i_PKCS7 moves the pointer it is given, so it gets a local copy. When the DER does not
    // parse or is no signedData, si stays null; tests assert si before they read through it.
    explicit Parsed(const Bytes& der) {
        const unsigned char* p = der.data();
        p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
        if (p7 != nullptr && PKCS7_type_is_signed(p7)) {
            si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
        }
    }
    // PKCS7_free accepts null, which covers a failed parse. It also releases the signer, as si
    // only points into p7.
    ~Parsed() { PKCS7_free(p7); }
    // Needs a non-null si.
    int DigestNid() const { return OBJ_obj2nid(si->digest_alg->algorithm); }
    PKCS7* p7 = nullptr;
    PKCS7_SIGNER_INFO* si = nullptr;
};

// The buffer starts at the largest digest size OpenSSL knows and is cut to the n bytes written, 32
// for SHA-256.
Bytes Digest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// Calls the kit with an ample buffer and returns exactly the signature. With digestFlag 0 data is
// the message; with 1 it is the finished digest.
Bytes SignAttr(Handle& h, uint32_t code, uint32_t digestFlag, const Bytes& data, long* rc) {
    Bytes out(8192);
    uint32_t length = Len(out);
    *rc = DRAV_C_DoRsaSignToPKCS7Attr(h.handle, kUserPin, data.data(), Len(data),
                                      Pki().rsaCert.data(), Len(Pki().rsaCert), out.data(), &length,
                                      code, digestFlag);
    // On failure length may hold a needed size instead of a written one, so the result is emptied
    // and not cut to it.
    out.resize(*rc == 0 ? length : 0);
    return out;
}

// Whether the first ESSCertIDv2 of a SigningCertificateV2 starts with an AlgorithmIdentifier
// (a SEQUENCE) rather than its certHash (an OCTET STRING).
bool EssCertIdHasHashAlgorithm(const ASN1_STRING* value) {
    // ASN1_get_object moves p from a header to its contents, so each call steps one level deeper.
    // The encoding 30.. 30.. 30.. 04 20 reaches tag 04 at the fourth header and gives false; a
    // fourth 30 gives true.
    const unsigned char* p = value->data;
    long length = 0;
    int tag = 0;
    int cls = 0;
    // SigningCertificateV2, its certs, the first ESSCertIDv2: constructed, entered in turn.
    for (int depth = 0; depth < 3; ++depth) {
        // Bit 0x80 of the result reports a malformed header. Answering true makes the caller's
        // EXPECT_FALSE fail on such input.
        if (ASN1_get_object(&p, &length, &tag, &cls, value->length) & 0x80) {
            return true;
        }
    }
    ASN1_get_object(&p, &length, &tag, &cls, value->length);
    return tag != V_ASN1_OCTET_STRING;
}

TEST(PkiSign, RawSignaturesVerifyWithOpenSsl) {
    Handle h;
    ASSERT_EQ(h.rc, 0);
    Bytes signature(512);
    // The length argument works both ways: buffer capacity going in, bytes written coming out.
    // That is why it is set again before the next call and the buffer is cut afterwards.
    uint32_t length = Len(signature);
    ASSERT_EQ(DRAV_C_DoRsaSign(h.handle, kUserPin, kData.data(), Len(kData), signature.data(),
                               &length, kSha256Id),
              0);
    signature.resize(length);
    EXPECT_TRUE(RsaVerifies(Pki().rsaKey.get(), kData, signature));

    // An SM2 signature in DER is a SEQUENCE of two INTEGERs of up to 33 bytes, at most 2 + 2 * (2
    // + 33) = 72 bytes.
    Bytes der(128);
    length = Len(der);
    ASSERT_EQ(DRAV_C_DoSm2Sign(h.handle, kUserPin, kData.data(), Len(kData), der.data(), &length),
              0);
    der.resize(length);
    EXPECT_TRUE(Sm2DerVerifies(der, kData));

    // A short buffer gets the DER size; the handle rules of the SM2 export.
    uint32_t tiny = 8;
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoSm2Sign(h.handle, kUserPin, kData.data(), Len(kData),
                                                     der.data(), &tiny)),
              DRAV_E_BUFFER_TOO_SMALL);
    // 70 is 2 + 2 * (2 + 32), two 32-byte INTEGERs without a leading zero byte; each one that
    // needs the zero adds a byte.
    EXPECT_GE(tiny, 70u);
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoSm2Sign(nullptr, kUserPin, kData.data(), Len(kData),
                                                     der.data(), &length)),
              DRAV_E_INVALID_ARGUMENT);
    // A handle that exists but holds nothing is told apart from a null handle: the two give
    // different error codes.
    DRAV_HANDLE_ST empty{nullptr};
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoSm2Sign(&empty, kUserPin, kData.data(), Len(kData),
                                                     der.data(), &length)),
              DRAV_E_NO_LIBRARY_FOR_KEYSN);
    // The RSA export answers a null handle with plain -1, not with the DRAV_E_INVALID_ARGUMENT of
    // the SM2 export.
    EXPECT_EQ(
        DRAV_C_DoRsaSign(nullptr, kUserPin, kData.data(), Len(kData), signature.data(), &length, 4),
        -1);
}

TEST(PkiSign, Pkcs7WithAttributesVerifiesForEachDigest) {
    Handle h;
    ASSERT_EQ(h.rc, 0);
    // Pairs the kit's digest code with the OpenSSL NID that must appear in the signer's
    // digestAlgorithm.
    struct Case {
        uint32_t code;
        int nid;
    } cases[] = {{2, NID_sha1}, {4, NID_sha256}, {8, NID_sha384}, {16, NID_sha512}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        long rc = 0;
        const Bytes p7 = SignAttr(h, c.code, 0, kData, &rc);
        ASSERT_EQ(rc, 0);
        Parsed parsed(p7);
        ASSERT_NE(parsed.si, nullptr);
        EXPECT_EQ(parsed.DigestNid(), c.nid);
        EXPECT_EQ(PKCS7_get_signed_attribute(parsed.si, NID_pkcs9_signingTime) != nullptr, true);
        // The content is passed in beside the signature, so the check covers the caller's data and
        // not only the structure.
        EXPECT_TRUE(CmsVerifies(p7, &kData));
    }
    // The data as the digest itself.
    long rc = 0;
    // Verifying against kData succeeds only if the kit takes the 32 bytes as the message digest
    // and does not hash them again.
    const Bytes p7 = SignAttr(h, 4, 1, Digest(EVP_sha256(), kData), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(CmsVerifies(p7, &kData));
    // Size query and a short buffer.
    uint32_t length = 0;
    // A null output buffer turns the call into a size query: it returns 0 and sets length, even
    // from a capacity of 0.
    EXPECT_EQ(DRAV_C_DoRsaSignToPKCS7Attr(h.handle, kUserPin, kData.data(), Len(kData),
                                          Pki().rsaCert.data(), Len(Pki().rsaCert), nullptr,
                                          &length, 4, 0),
              0);
    // The size is compared with that of a separate signing call, hence the margin of 4 bytes.
    EXPECT_NEAR(length, p7.size(), 4);
    Bytes small(100);
    length = Len(small);
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_DoRsaSignToPKCS7Attr(
                  h.handle, kUserPin, kData.data(), Len(kData), Pki().rsaCert.data(),
                  Len(Pki().rsaCert), small.data(), &length, 4, 0)),
              DRAV_E_BUFFER_TOO_SMALL);
    // The refused call still replaces the capacity of 100 with a larger size.
    EXPECT_GT(length, 100u);
}

TEST(PkiSign, Pkcs7FailuresAndAttachedContent) {
    Handle h;
    ASSERT_EQ(h.rc, 0);
    long rc = 0;
    // A signature identifier has no OID of its own; empty data has no digest; a wrong PIN is the
    // token's answer and the area is closed again for the next call.
    EXPECT_EQ(SignAttr(h, kSha256Id, 0, kData, &rc).size(), 0u);
    EXPECT_EQ(rc, -1);
    SignAttr(h, 4, 0, Bytes(), &rc);
    EXPECT_EQ(static_cast<uint32_t>(rc), DRAV_E_DIGEST);
    Bytes out(8192);
    uint32_t length = Len(out);
    // The exact code comes from the token, so the test only asks that it is not 0.
    EXPECT_NE(DRAV_C_DoRsaSignToPKCS7Attr(h.handle, "00000000", kData.data(), Len(kData),
                                          Pki().rsaCert.data(), Len(Pki().rsaCert), out.data(),
                                          &length, 4, 0),
              0);
    // The data stands in the certificate's place and does not parse as one, which gives -1.
    EXPECT_EQ(DRAV_C_DoRsaSignToPKCS7Attr(h.handle, kUserPin, kData.data(), Len(kData),
                                          kData.data(), Len(kData), out.data(), &length, 4, 0),
              -1);
    EXPECT_EQ(SignAttr(h, 4, 0, kData, &rc).empty(), false);

    for (uint32_t attach : {0u, 1u}) {
        SCOPED_TRACE(attach);
        // The previous round left its output size here, so the full capacity has to be restored.
        length = Len(out);
        ASSERT_EQ(DRAV_C_DoRsaSignToPKCS7(h.handle, kUserPin, kData.data(), Len(kData),
                                          Pki().rsaCert.data(), Len(Pki().rsaCert), out.data(),
                                          &length, 4, attach),
                  0);
        // A copy is cut out so that out keeps its full size for the next round and the calls after
        // the loop.
        const Bytes p7(out.begin(), out.begin() + length);
        Parsed parsed(p7);
        ASSERT_NE(parsed.si, nullptr);
        // This export adds no signed attributes, so the signature covers the content directly.
        EXPECT_EQ(parsed.si->auth_attr, nullptr);
        // Detached: still a data ContentInfo, with an empty OCTET STRING.
        const ASN1_OCTET_STRING* content = parsed.p7->d.sign->contents->d.data;
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(ASN1_STRING_length(content), attach ? static_cast<int>(kData.size()) : 0);
        Bytes verified;
        // With attached content no data is passed, and the verifier has to find it inside the
        // structure. In both cases the content it reports must equal kData.
        EXPECT_TRUE(CmsVerifies(p7, attach ? nullptr : &kData, &verified));
        EXPECT_EQ(verified, kData);
    }
    // The attached content is only lent to the structure: a failure once it is in (a wrong PIN)
    // and a size query leave the caller's bytes as they were, and the size asked for is the
    // size then written.
    const Bytes data = kData;
    length = Len(out);
    EXPECT_NE(
        DRAV_C_DoRsaSignToPKCS7(h.handle, "00000000", data.data(), Len(data), Pki().rsaCert.data(),
                                Len(Pki().rsaCert), out.data(), &length, 4, 1),
        0);
    uint32_t asked = 0;
    ASSERT_EQ(
        DRAV_C_DoRsaSignToPKCS7(h.handle, kUserPin, data.data(), Len(data), Pki().rsaCert.data(),
                                Len(Pki().rsaCert), nullptr, &asked, 4, 1),
        0);
    // The queried size is given as the capacity, so a query that came out even one byte short
    // would make this call fail.
    length = asked;
    ASSERT_EQ(
        DRAV_C_DoRsaSignToPKCS7(h.handle, kUserPin, data.data(), Len(data), Pki().rsaCert.data(),
                                Len(Pki().rsaCert), out.data(), &length, 4, 1),
        0);
    EXPECT_EQ(length, asked);
    // The calls worked on data, a separate copy, so a write into the caller's buffer would show as
    // a difference from kData.
    EXPECT_EQ(data, kData);
}

// Runs the three-step route: export the attributes for a digest, sign their bytes on the token,
// then combine attributes, certificate and signature. It runs once with plain attributes and once
// with the ESS signing certificate attribute.
TEST(PkiSign, AttributesSignedElsewhereAreCombined) {
    Handle h;
    ASSERT_EQ(h.rc, 0);
    const Bytes digest = Digest(EVP_sha256(), kData);
    for (bool ess : {false, true}) {
        SCOPED_TRACE(ess);
        Bytes attributes(2048);
        uint32_t length = Len(attributes);
        const long made =
            ess ? DRAV_C_ExportRsaPKCS7_ESSV2_Attr(digest.data(), Len(digest), Pki().rsaCert.data(),
                                                   Len(Pki().rsaCert), attributes.data(), &length)
                : DRAV_C_ExportRsaPKCS7Attr(digest.data(), Len(digest), attributes.data(), &length);
        // The two attribute exports report success as 1, unlike the signing and combining calls,
        // which return 0.
        ASSERT_EQ(made, 1);
        attributes.resize(length);
        if (ess) {
            // One ESSCertIDv2 without hashAlgorithm (SHA-256), over the DER certificate.
            const unsigned char* p = attributes.data();
            // PKCS7_ATTR_SIGN reads the attributes as a plain SET, the form that is signed, and
            // not under the context tag they carry inside a signerInfo.
            STACK_OF(X509_ATTRIBUTE)* set = reinterpret_cast<STACK_OF(X509_ATTRIBUTE)*>(
                ASN1_item_d2i(nullptr, &p, length, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN)));
            ASSERT_NE(set, nullptr);
            const int at = X509at_get_attr_by_NID(set, NID_id_smime_aa_signingCertificateV2, -1);
            ASSERT_GE(at, 0);
            // The value is borrowed from set, so set is freed only after the last use of it.
            const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509at_get_attr(set, at), 0);
            const unsigned char* q = value->value.sequence->data;
            ESS_SIGNING_CERT_V2* sc =
                d2i_ESS_SIGNING_CERT_V2(nullptr, &q, value->value.sequence->length);
            ASSERT_NE(sc, nullptr);
            EXPECT_FALSE(EssCertIdHasHashAlgorithm(value->value.sequence));
            const unsigned char* cp = Pki().rsaCert.data();
            X509* cert = d2i_X509(nullptr, &cp, Len(Pki().rsaCert));
            // certHash and issuerSerial name the certificate.
            STACK_OF(X509)* chain = sk_X509_new_null();
            sk_X509_push(chain, cert);
            // The first argument is the older signingCertificate form, which is absent here; the
            // last one makes a missing signing certificate attribute an error.
            EXPECT_EQ(OSSL_ESS_check_signing_certs(nullptr, sc, chain, true), 1);
            // Pushing took no extra reference, so this frees cert together with the stack.
            sk_X509_pop_free(chain, X509_free);
            ESS_SIGNING_CERT_V2_free(sc);
            sk_X509_ATTRIBUTE_pop_free(set, X509_ATTRIBUTE_free);
        }
        // The token signs the attributes; the kit assembles the signedData.
        Bytes signature(512);
        uint32_t sigLength = Len(signature);
        // The attribute bytes go in as the message and not as a digest; kSha256Id makes the hash
        // part of the signing call.
        ASSERT_EQ(DRAV_C_DoRsaSign(h.handle, kUserPin, attributes.data(), Len(attributes),
                                   signature.data(), &sigLength, kSha256Id),
                  0);
        Bytes p7(8192);
        length = Len(p7);
        const long rc =
            ess ? DRAV_C_CombinPKCS7WithESSV2_Attr(
                      attributes.data(), Len(attributes), Pki().rsaCert.data(), Len(Pki().rsaCert),
                      signature.data(), sigLength, 0, p7.data(), &length)
                : DRAV_C_CombinPKCS7WithAttr(
                      attributes.data(), Len(attributes), Pki().rsaCert.data(), Len(Pki().rsaCert),
                      signature.data(), sigLength, kSha256Id, p7.data(), &length);
        ASSERT_EQ(rc, 0);
        p7.resize(length);
        Parsed parsed(p7);
        ASSERT_NE(parsed.si, nullptr);
        EXPECT_EQ(parsed.DigestNid(), NID_sha256);
        // The ESS variant writes signedData version 3, the plain one version 1. The ESS call also
        // gets 0 where the plain one gets kSha256Id, yet both must name SHA-256.
        EXPECT_EQ(ASN1_INTEGER_get(parsed.p7->d.sign->version), ess ? 3 : 1);
        if (!ess) {
            EXPECT_TRUE(CmsVerifies(p7, &kData));
        } else {
            // The attributes as signed are the attributes carried.
            Bytes carried;
            unsigned char* der = nullptr;
            // Encoding with PKCS7_ATTR_SIGN restores the SET tag and sorts the members in DER
            // order. Equality with the exported bytes therefore also shows that the export was in
            // that order; any difference would break the signature.
            const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(parsed.si->auth_attr), &der,
                                        ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
            carried.assign(der, der + n);
            OPENSSL_free(der);
            EXPECT_EQ(carried, attributes);
            // The ESS variant leaves the digest algorithm's parameters out altogether, without an
            // explicit NULL.
            EXPECT_EQ(parsed.si->digest_alg->parameter, nullptr);
        }
    }
    // Attributes that do not parse, and a certificate that does not.
    Bytes p7(8192);
    uint32_t length = Len(p7);
    EXPECT_EQ(static_cast<uint32_t>(DRAV_C_CombinPKCS7WithAttr(
                  kData.data(), Len(kData), Pki().rsaCert.data(), Len(Pki().rsaCert), kData.data(),
                  Len(kData), kSha256Id, p7.data(), &length)),
              DRAV_E_INVALID_ARGUMENT);
    // Only the bare digest code maps to an OID. The signature identifier gives null, so callers
    // must check before using the string.
    EXPECT_EQ(getHashAlgOID(kSha256Id), nullptr);
    EXPECT_STREQ(getHashAlgOID(4), "2.16.840.1.101.3.4.2.1");
}

}  // namespace
