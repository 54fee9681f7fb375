// Certificate requests for software RSA keys, signed with the key given.

#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "digest/drav_c_digest.h"
#include "pki/csr/drav_c_csr.h"
#include "softkey/drav_c_fkey.h"

namespace {

constexpr uint32_t kPublicKeyBuffer = 2048;
// 2,048 bytes hold the signature of a modulus of up to 16,384 bits. The public key buffer is the
// tighter limit, since the encoding adds its own header bytes to the modulus.
constexpr uint32_t kSignatureBuffer = 2048;

long l_request(const char* dn, const unsigned char* pri, uint32_t priLen, unsigned char* out,
               uint32_t* outLen) {
    unsigned char spki[kPublicKeyBuffer];
    uint32_t spkiLen = sizeof(spki);
    long rc = l_exportRSAPublicKeyFromExternalKeyOutASN1(pri, priLen, spki, &spkiLen);
    if (rc != 0) {
        return rc;
    }
    X509_REQ* made = nullptr;
    // The outcome is read from made alone: if it is still null, the request was not built.
    genX509req_tbs(dn, spki, spkiLen, &made);
    const DravX509Req req(made);
    if (!req) {
        return DRAV_E_MEMORY;
    }
    std::vector<unsigned char> tbs;
    rc = drav_c_csr_tbs(req.get(), &tbs);
    if (rc != 0) {
        return rc;
    }
    unsigned char prepared[FKEY_PREPARED_BUFFER];
    uint32_t preparedLen = sizeof(prepared);
    // The signature covers the DigestInfo of the encoded body: for SHA-256 a 19-byte prefix and
    // the 32-byte digest, 51 bytes.
    rc = _DataOnPretreatment(tbs.data(), static_cast<uint32_t>(tbs.size()), prepared, &preparedLen,
                             FKEY_KEY_RSA, DRAV_DIGEST_SHA256);
    if (rc != 0) {
        return rc;
    }
    unsigned char signature[kSignatureBuffer];
    uint32_t signatureLen = sizeof(signature);
    rc = l_doRSASignHash(pri, priLen, prepared, preparedLen, signature, &signatureLen);
    if (rc != 0) {
        return rc;
    }
    // The request must be the one whose body was encoded above; a change to it after that step
    // would leave the signature covering other bytes.
    return drav_c_csr_finish(req.get(), signature, signatureLen, out, outLen);
}

}  // namespace

long _GenRsaPKCS10WithDN(const char* dn, const unsigned char* pri, uint32_t priLen,
                         unsigned char* out, uint32_t* outLen) {
    if (out == nullptr || outLen == nullptr) {
        return DRAV_E_CSR;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY,
                                [&] { return l_request(dn, pri, priLen, out, outLen); });
}

long _GenSm2PKCS10WithDN(const char*, const unsigned char*, uint32_t, unsigned char*, uint32_t*) {
    return FKEY_E_FAILED;
}
