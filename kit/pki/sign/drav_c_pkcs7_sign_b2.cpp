// The second build's DRAV_C_DoRsaSignToPKCS7: SHA-1, the content never attached, the attributes
// signed.

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "digest/drav_c_digest.h"
#include "pki/sign/drav_c_hash_oid.h"
#include "pki/sign/drav_c_pkcs7_signer.h"
#include "pki/sign/drav_pkcs7_sign.h"

// The unnamed last parameter is ignored. SHA-1 is given both as the code that hashes and as the
// OID written to the signer, and the two must match. The false means data is the message, hashed
// here for messageDigest.
long DRAV_C_DoRsaSignToPKCS7(DRAV_HANDLE handle, const char* pin, const unsigned char* data,
                             uint32_t length, const unsigned char* certificate, uint32_t certLength,
                             unsigned char* out, uint32_t* outLength, uint32_t) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return drav_c_pkcs7SignWithAttributes(
            {handle, pin, data, length, certificate, certLength, DRAV_DIGEST_SHA1, DRAV_OID_SHA1},
            false, out, outLength);
    });
}
