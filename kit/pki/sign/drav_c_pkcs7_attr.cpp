// Signed attributes for signatures made elsewhere, and the signedData assembled around them.

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_c_pkcs7_build.h"
#include "pki/sign/drav_c_sign.h"

namespace {

// The attribute exports answer the library's success value.
constexpr long kAttrOk = 1;
constexpr long kAttrFailed = 0;

// The set is encoded into a vector before the output rule sees it, so a size query and a real call
// take the same path. DRAV_OK turns into 1, any other output code passes through unchanged, and a
// failed encoding answers 0.
long l_putAttributes(const STACK_OF(X509_ATTRIBUTE) * attributes, unsigned char* out,
                     uint32_t* outLength) {
    DravBytes der;
    if (!drav_c_attrsDer(attributes, &der)) {
        return kAttrFailed;
    }
    const uint32_t rc = drav_c_putBytes(der.data(), der.size(), out, outLength);
    return rc == DRAV_OK ? kAttrOk : static_cast<long>(rc);
}

// Only presence is checked, not the digest's size. The output buffer is left out on purpose,
// because a null one is a valid size query.
bool l_digestValid(const unsigned char* digest, uint32_t length, const uint32_t* outLength) {
    return digest != nullptr && length > 0 && outLength != nullptr;
}

// The signedData of a layout around the caller's attributes and signature.
long l_combine(const unsigned char* attributes, uint32_t attrLength,
               const unsigned char* certificate, uint32_t certLength,
               const unsigned char* signature, uint32_t sigLength, const DravSignerLayout& layout,
               unsigned char* out, uint32_t* outLength) {
    // The certificate and attribute pointers are not tested here because their decoders turn null
    // or empty input into a null result or refuse it below; the signature has no decoder, so it is
    // tested by hand.
    if (outLength == nullptr || signature == nullptr || sigLength == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DravX509 x509 = drav_c_x509FromDer(certificate, certLength);
    if (!x509) {
        return DRAV_MISSING;
    }
    // Decoded before the signedData is built, so malformed attributes, or bytes after them, end
    // the call with nothing half assembled.
    DravAttributes signedAttributes = drav_c_attrsFromDer(attributes, attrLength);
    if (!signedAttributes) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    PKCS7_SIGNER_INFO* si = nullptr;
    // si points into p7, which owns it, so it is usable only while p7 lives and only when p7 is
    // not null.
    DravPkcs7 p7 = drav_c_p7NewSigned(x509.get(), layout, &si);
    if (!p7 || !drav_c_signerSetSignature(si, signature, sigLength)) {
        return DRAV_MISSING;
    }
    // The decoded set replaces whatever the signer held. After release() the signer owns it and p7
    // frees it, so signedAttributes must not be used from here on.
    sk_X509_ATTRIBUTE_pop_free(si->auth_attr, X509_ATTRIBUTE_free);
    si->auth_attr = signedAttributes.release();
    return drav_c_p7Put(p7.get(), out, outLength);
}

}  // namespace

long DRAV_C_ExportRsaPKCS7Attr(const unsigned char* digest, uint32_t length, unsigned char* out,
                               uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_MISSING, [&]() -> long {
        if (!l_digestValid(digest, length, outLength)) {
            return DRAV_MISSING;
        }
        DravAttributes attributes;
        // The builder needs the address of a raw pointer because it creates the set on its first
        // addition. Ownership is taken right after the call, whether or not it succeeded, so a
        // partly filled set is freed too.
        STACK_OF(X509_ATTRIBUTE)* set = nullptr;
        const bool built = drav_c_attrsAddBasic(&set, NID_pkcs7_data, digest, length);
        attributes.reset(set);
        return built ? l_putAttributes(attributes.get(), out, outLength) : kAttrFailed;
    });
}

long DRAV_C_ExportRsaPKCS7_ESSV2_Attr(const unsigned char* digest, uint32_t length,
                                      const unsigned char* certificate, uint32_t certLength,
                                      unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_MISSING, [&]() -> long {
        if (!l_digestValid(digest, length, outLength)) {
            return DRAV_MISSING;
        }
        DravX509 x509 = drav_c_x509FromDer(certificate, certLength);
        if (!x509) {
            return DRAV_MISSING;
        }
        DravAttributes attributes;
        STACK_OF(X509_ATTRIBUTE)* set = nullptr;
        // The content type named here has to agree with the one DRAV_C_CombinPKCS7WithESSV2_Attr
        // lays out, NID_pkcs7_digest in both. The second call runs only if the first succeeded and
        // adds to the same set.
        const bool built = drav_c_attrsAddBasic(&set, NID_pkcs7_digest, digest, length) &&
                           drav_c_attrsAddSigningCertV2(&set, x509.get());
        attributes.reset(set);
        return built ? l_putAttributes(attributes.get(), out, outLength) : kAttrFailed;
    });
}

long DRAV_C_CombinPKCS7WithAttr(const unsigned char* attributes, uint32_t attrLength,
                                const unsigned char* certificate, uint32_t certLength,
                                const unsigned char* signature, uint32_t sigLength,
                                uint32_t signatureId, unsigned char* out, uint32_t* outLength) {
    // Any identifier whose low bits name no SHA digest is taken as SHA-1.
    const uint32_t low = signatureId & 0xFFFF;
    // For example 0x10008 keeps 8 and looks up that code's OID, while 0x10002 keeps 2, which is
    // not in the list, and gets SHA-1.
    const char* oid =
        low == 4 || low == 8 || low == 16 ? drav_c_digestOidOfCode(low) : DRAV_OID_SHA1;
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_combine(attributes, attrLength, certificate, certLength, signature, sigLength,
                         {1, oid, true, true, NID_pkcs7_data}, out, outLength);
    });
}

long DRAV_C_CombinPKCS7WithESSV2_Attr(const unsigned char* attributes, uint32_t attrLength,
                                      const unsigned char* certificate, uint32_t certLength,
                                      const unsigned char* signature, uint32_t sigLength, uint32_t,
                                      unsigned char* out, uint32_t* outLength) {
    constexpr long kEssVersion = 3;
    // The unnamed identifier parameter has no effect: this form is fixed to SHA-256, with both
    // algorithm parameters absent and a content that carries only its type.
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_combine(attributes, attrLength, certificate, certLength, signature, sigLength,
                         {kEssVersion, DRAV_OID_SHA256, false, false, NID_pkcs7_digest}, out,
                         outLength);
    });
}
