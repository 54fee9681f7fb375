// Command 301: a signature checked with a given certificate.

#include "base/drav_c_codes.h"
#include "ci/cert/drav_c_ci_cert_input.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "pki/certinfo/drav_c_cert.h"

namespace {

// RSA with SHA-256 when no digest code is given.
constexpr uint32_t kDefaultDigest = 0x10004;

// Reads the data, the certificate and the signature in that order, each only while rc is still
// DRAV_OK, so the first bad input decides the answer. No token is opened, since the certificate
// supplies the public key.
long l_verifySignData(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    CDravWiped certificate;
    CDravWiped data;
    CDravWiped signature;
    // The data goes through readVal, while the certificate and the signature are read as base64.
    uint32_t rc = drav_c_ci_readVal(req, drav_c_ci_byLength("raw", req->val, req->valLen),
                                    DravCiEmpty::kRefused, &data);
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_byLength("cert", req->cert, req->certLen),
                                  DravCiEmpty::kRefused, &certificate);
    }
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_field("signData", req->signData),
                                  DravCiEmpty::kRefused, &signature);
    }
    if (rc == DRAV_OK) {
        // The export's long is narrowed to 32 bits to share rc with the readers. The signature
        // check's own result becomes the reply code, and an algID of 0 is replaced by 0x10004.
        rc = static_cast<uint32_t>(
            DRAV_C_VerifySignWithCert(certificate.data(), static_cast<uint32_t>(certificate.size()),
                                      data.data(), static_cast<uint32_t>(data.size()),
                                      signature.data(), static_cast<uint32_t>(signature.size()),
                                      req->algID != 0 ? req->algID : kDefaultDigest));
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}

}  // namespace

long l_ci4verifySignData(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    return drav_c_ci_guarded(res, [&] { return l_verifySignData(req, res); });
}
