// The first build's RSA signedData without signed attributes: the caller's digest code, the
// content attached on request.

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "digest/drav_c_digest.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_c_lent_octets.h"
#include "pki/sign/drav_c_pkcs7_build.h"
#include "pki/sign/drav_c_pkcs7_signer.h"
#include "pki/sign/drav_pkcs7_sign.h"

// The signer gets no attributes, so the token signs the data itself and the hash code governs both
// the signature and the named digest algorithm. Whether the content is attached changes the
// encoding only, not the bytes that are signed.
long DRAV_C_DoRsaSignToPKCS7(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                             uint32_t length, const unsigned char* certificate, uint32_t certLength,
                             unsigned char* out, uint32_t* outLength, uint32_t hashCode,
                             uint32_t attach) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        if (!drav_c_pkcs7HasContext(handle)) {
            return DRAV_MISSING;
        }
        if (outLength == nullptr || (data == nullptr && length > 0)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        const DravPkcs7Request request{
            handle,      pin,        data,     length,
            certificate, certLength, hashCode, getHashAlgOID(static_cast<int32_t>(hashCode))};
        DravX509 x509 = drav_c_x509FromDer(certificate, certLength);
        // Tested before the token is opened, so an unsupported code or an unreadable certificate
        // needs no PIN check.
        if (request.digestOid == nullptr || !x509) {
            return DRAV_MISSING;
        }
        PKCS7_SIGNER_INFO* si = nullptr;
        DravPkcs7 p7 =
            drav_c_p7NewSigned(x509.get(), {1, request.digestOid, true, true, NID_pkcs7_data}, &si);
        // Attached content stays where the caller has it until it is encoded into the output.
        CDravLentOctets content;
        // With attach 0 the content stays an empty OCTET STRING. The lender is declared after p7
        // and so is destroyed before it, while the string it was given still exists. The data must
        // stay unchanged until the output is written.
        if (!p7 || (attach != 0 && !content.Lend(drav_c_p7Content(p7.get()), data, length))) {
            return DRAV_MISSING;
        }
        if (long rc = drav_c_pkcs7TokenSign(request, data, length, si)) {
            return rc;
        }
        return drav_c_p7Put(p7.get(), out, outLength);
    });
}
