// The certificate-chain commands of the command interface: 201 checks a certificate against a
// bundle (with the revocation mode "chkMode"), 204 lists a bundle's certificates.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/token/drav_c_ci_token_session.h"
#include "pki/chain/drav_c_chain.h"
#include "pki/revocation/drav_c_verify_cert.h"

namespace {

// The bytes of a base64 request text: DRAV_E_INVALID_ARGUMENT when it is absent or empty,
// DRAV_E_BASE64_DECODE when it does not decode to at least one byte.
uint32_t l_decode(const char* text, std::vector<unsigned char>* bytes) {
    if (text == nullptr || *text == '\0') {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_ci_decode(text, bytes);
}

}  // namespace

long l_ci4verifyCert(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    // Both are required before either is decoded.
    if (req->val == nullptr || *req->val == '\0') {
        return drav_c_ci_answer(res, DRAV_E_INVALID_ARGUMENT, std::string());
    }
    std::vector<unsigned char> cert;
    std::vector<unsigned char> bundle;
    uint32_t rc = l_decode(req->cert, &cert);
    if (rc == DRAV_OK) {
        rc = l_decode(req->val, &bundle);
    }
    if (rc != DRAV_OK) {
        return drav_c_ci_answer(res, rc, std::string());
    }
    const long verified =
        DRAV_C_VerifyCertWithCertChain(bundle.data(), static_cast<uint32_t>(bundle.size()),
                                       cert.data(), static_cast<uint32_t>(cert.size()), req->typID);
    return drav_c_ci_answer(res, verified, std::string());
}

long l_ci4resolveEnveloperCertChain(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    std::vector<unsigned char> bundle;
    const uint32_t rc = l_decode(req->val, &bundle);
    if (rc != DRAV_OK) {
        return drav_c_ci_answer(res, rc, std::string());
    }
    // Four times the bundle holds its certificates in base64 with the array's punctuation.
    if (bundle.size() > std::numeric_limits<uint32_t>::max() / 4) {
        return drav_c_ci_answer(res, DRAV_E_INVALID_ARGUMENT, std::string());
    }
    uint32_t capacity = static_cast<uint32_t>(bundle.size() * 4);
    std::vector<char> text(capacity);
    const long resolved = DRAV_C_ResolveCertificateChain(
        bundle.data(), static_cast<uint32_t>(bundle.size()), text.data(), &capacity);
    return drav_c_ci_answer(res, resolved,
                            resolved == DRAV_OK ? std::string(text.data()) : std::string());
}
