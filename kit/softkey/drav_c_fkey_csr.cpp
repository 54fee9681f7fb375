// Certificate requests for software RSA keys, signed with the key given.

#include <openssl/x509.h>

#include <cstring>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "digest/drav_c_digest.h"
#include "softkey/drav_c_fkey.h"
#include "softkey/drav_c_fkey_request.h"

namespace {

constexpr uint32_t kPublicKeyBuffer = 2048;
constexpr uint32_t kSignatureBuffer = 2048;

// The signature value as all its octets, unused-bits count 0.
bool l_setSignature(X509_REQ* req, const unsigned char* signature, uint32_t length) {
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    if (bits == nullptr || ASN1_BIT_STRING_set(bits, const_cast<unsigned char*>(signature),
                                               static_cast<int>(length)) != 1) {
        ASN1_BIT_STRING_free(bits);
        return false;
    }
    bits->flags = (bits->flags & ~0x07) | ASN1_STRING_FLAG_BITS_LEFT;
    X509_REQ_set0_signature(req, bits);
    return true;
}

long l_request(const char* dn, const unsigned char* pri, uint32_t priLen, unsigned char* out,
               uint32_t* outLen) {
    unsigned char spki[kPublicKeyBuffer];
    uint32_t spkiLen = sizeof(spki);
    long rc = l_exportRSAPublicKeyFromExternalKeyOutASN1(pri, priLen, spki, &spkiLen);
    if (rc != 0) {
        return rc;
    }
    const FkeyReq req = drav_c_fkey_requestBody(dn, spki, spkiLen);
    if (!req) {
        return DRAV_E_CSR;
    }
    unsigned char* tbs = nullptr;
    const int tbsLen = i2d_re_X509_REQ_tbs(req.get(), &tbs);
    if (tbsLen <= 0) {
        return DRAV_E_CSR;
    }
    unsigned char prepared[FKEY_PREPARED_BUFFER];
    uint32_t preparedLen = sizeof(prepared);
    rc = _DataOnPretreatment(tbs, static_cast<uint32_t>(tbsLen), prepared, &preparedLen,
                             FKEY_KEY_RSA, DRAV_DIGEST_SHA256);
    OPENSSL_free(tbs);
    if (rc != 0) {
        return rc;
    }
    unsigned char signature[kSignatureBuffer];
    uint32_t signatureLen = sizeof(signature);
    rc = l_doRSASignHash(pri, priLen, prepared, preparedLen, signature, &signatureLen);
    if (rc != 0) {
        return rc;
    }
    if (!l_setSignature(req.get(), signature, signatureLen)) {
        return DRAV_E_CSR;
    }
    const int length = i2d_X509_REQ(req.get(), nullptr);
    if (length <= 0) {
        return DRAV_E_CSR;
    }
    if (static_cast<uint32_t>(length) > *outLen) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    unsigned char* p = out;
    i2d_X509_REQ(req.get(), &p);
    *outLen = static_cast<uint32_t>(length);
    return 0;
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
