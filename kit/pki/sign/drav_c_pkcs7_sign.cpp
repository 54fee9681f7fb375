// RSA PKCS#7 signedData signed in the token, with and without signed attributes.

#include "api/drav_c_area.h"
#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "digest/drav_c_digest.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_c_lent_octets.h"
#include "pki/sign/drav_c_pkcs7_build.h"
#include "pki/sign/drav_c_sign.h"

namespace {

constexpr uint32_t kSignatureBuffer = 1024;
constexpr uint32_t kDigestBuffer = 128;

// What one PKCS#7 signer is asked for.
struct Pkcs7Request {
    DRAV_HANDLE handle;
    const char* pin;
    const unsigned char* data;
    uint32_t length;
    const unsigned char* certificate;
    uint32_t certLength;
    uint32_t hashCode;
    const char* digestOid;  // null: the code has none
};

// The token's RSA signature over the message into the signer, the area closed again.
long l_tokenSign(const Pkcs7Request& request, const unsigned char* message, uint32_t length,
                 PKCS7_SIGNER_INFO* si) {
    CDravTokenOp op(request.handle);
    if (long rc = op.Open(DRAV_USAGE_RSA_SIGN)) {
        return rc;
    }
    if (long rc = op.VerifyPin(request.pin)) {
        return rc;
    }
    unsigned char signature[kSignatureBuffer];
    uint32_t signatureLength = sizeof(signature);
    const long rc = l_doRsaSignWithContainerOpened(op.Context(), message, length, signature,
                                                   &signatureLength, request.hashCode);
    if (rc != DRAV_OK) {
        return rc;
    }
    return drav_c_signerSetSignature(si, signature, signatureLength) ? DRAV_OK : DRAV_MISSING;
}

bool l_hasContext(DRAV_HANDLE handle) {
    return handle != nullptr && handle->ctx != nullptr;
}

// The signedData with contentType, signingTime and messageDigest signed in the token.
long l_signWithAttributes(const Pkcs7Request& request, bool dataIsDigest, unsigned char* out,
                          uint32_t* outLength) {
    if (!l_hasContext(request.handle)) {
        return DRAV_MISSING;
    }
    if (outLength == nullptr || (request.data == nullptr && request.length > 0)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    DravBytes digest;
    if (dataIsDigest) {
        digest.assign(request.data, request.data + request.length);
    } else {
        digest.resize(kDigestBuffer);
        uint32_t digestLength = kDigestBuffer;
        uint32_t nid = 0;
        const uint32_t rc =
            drav_c_utils_digest(static_cast<int32_t>(request.hashCode & 0xFFFF), request.data,
                                request.length, digest.data(), &digestLength, &nid);
        if (rc != DRAV_OK) {
            return rc;
        }
        digest.resize(digestLength);
    }
    DravX509 certificate = drav_c_x509FromDer(request.certificate, request.certLength);
    if (request.digestOid == nullptr || !certificate) {
        return DRAV_MISSING;
    }
    PKCS7_SIGNER_INFO* si = nullptr;
    DravPkcs7 p7 = drav_c_p7NewSigned(certificate.get(),
                                      {1, request.digestOid, true, true, NID_pkcs7_data}, &si);
    DravBytes attributes;
    if (!p7 ||
        !drav_c_attrsAddBasic(&si->auth_attr, NID_pkcs7_data, digest.data(),
                              static_cast<uint32_t>(digest.size())) ||
        !drav_c_attrsDer(si->auth_attr, &attributes)) {
        return DRAV_MISSING;
    }
    if (long rc =
            l_tokenSign(request, attributes.data(), static_cast<uint32_t>(attributes.size()), si)) {
        return rc;
    }
    return drav_c_p7Put(p7.get(), out, outLength);
}

}  // namespace

#if KIT_SECOND_BUILD

long DRAV_C_DoRsaSignToPKCS7(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                             uint32_t length, const unsigned char* certificate, uint32_t certLength,
                             unsigned char* out, uint32_t* outLength, uint32_t) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_signWithAttributes(
            {handle, pin, data, length, certificate, certLength, DRAV_DIGEST_SHA1, DRAV_OID_SHA1},
            false, out, outLength);
    });
}

long DRAV_C_DoRsaSignToPKCS7Attr(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                                 uint32_t length, const unsigned char* certificate,
                                 uint32_t certLength, unsigned char* out, uint32_t* outLength,
                                 uint32_t, uint32_t digestFlag) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_signWithAttributes(
            {handle, pin, data, length, certificate, certLength, DRAV_DIGEST_SHA1, DRAV_OID_SHA1},
            digestFlag != 0, out, outLength);
    });
}

#else

long DRAV_C_DoRsaSignToPKCS7(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                             uint32_t length, const unsigned char* certificate, uint32_t certLength,
                             unsigned char* out, uint32_t* outLength, uint32_t hashCode,
                             uint32_t attach) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        if (!l_hasContext(handle)) {
            return DRAV_MISSING;
        }
        if (outLength == nullptr || (data == nullptr && length > 0)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        const Pkcs7Request request{
            handle,      pin,        data,     length,
            certificate, certLength, hashCode, getHashAlgOID(static_cast<int32_t>(hashCode))};
        DravX509 x509 = drav_c_x509FromDer(certificate, certLength);
        if (request.digestOid == nullptr || !x509) {
            return DRAV_MISSING;
        }
        PKCS7_SIGNER_INFO* si = nullptr;
        DravPkcs7 p7 =
            drav_c_p7NewSigned(x509.get(), {1, request.digestOid, true, true, NID_pkcs7_data}, &si);
        // Attached content stays where the caller has it until it is encoded into the output.
        CDravLentOctets content;
        if (!p7 || (attach != 0 && !content.Lend(drav_c_p7Content(p7.get()), data, length))) {
            return DRAV_MISSING;
        }
        if (long rc = l_tokenSign(request, data, length, si)) {
            return rc;
        }
        return drav_c_p7Put(p7.get(), out, outLength);
    });
}

long DRAV_C_DoRsaSignToPKCS7Attr(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                                 uint32_t length, const unsigned char* certificate,
                                 uint32_t certLength, unsigned char* out, uint32_t* outLength,
                                 uint32_t hashCode, uint32_t digestFlag) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_signWithAttributes({handle, pin, data, length, certificate, certLength, hashCode,
                                     getHashAlgOID(static_cast<int32_t>(hashCode))},
                                    digestFlag != 0, out, outLength);
    });
}

#endif
