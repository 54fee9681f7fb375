// The certificate-chain commands of the command interface: 201 checks a certificate against a
// bundle (with the revocation mode "chkMode"), 204 lists a bundle's certificates.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/record/drav_c_ci_require.h"
#include "pki/chain/drav_c_chain.h"
#include "pki/revocation/drav_c_verify_cert.h"

// Decodes the bundle from val, then the certificate from cert, and hands both to the chain check
// with typID as the revocation mode. The check's result is the whole answer: the reply carries a
// code and no data.
long l_ci4verifyCert(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    std::vector<unsigned char> cert;
    std::vector<unsigned char> bundle;
    uint32_t rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("certChain", req->val),
                                       DravCiEmpty::kRefused, &bundle);
    // The certificate is decoded only after a good bundle, so the bundle's error wins when both
    // are bad.
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("cert", req->cert), DravCiEmpty::kRefused,
                                  &cert);
    }
    if (rc != DRAV_OK) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    const long verified =
        DRAV_C_VerifyCertWithCertChain(bundle.data(), static_cast<uint32_t>(bundle.size()),
                                       cert.data(), static_cast<uint32_t>(cert.size()), req->typID);
    return drav_c_ci_reply(res, verified, DravCiSign::kSigned);
}

long l_ci4resolveEnveloperCertChain(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    std::vector<unsigned char> bundle;
    const uint32_t rc = drav_c_ci_readBase64(req, drav_c_ci_nulEnded("raw", req->val),
                                             DravCiEmpty::kRefused, &bundle);
    if (rc != DRAV_OK) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    // Four times the bundle holds its certificates in base64 with the array's punctuation.
    constexpr size_t kBundleMax = std::numeric_limits<uint32_t>::max() / 4;
    // The bound keeps the product below inside 32 bits. The largest bundle let through is
    // 1,073,741,823 bytes, which gives 4,294,967,292; one byte more would give 4,294,967,296 and
    // wrap to 0.
    if (bundle.size() > kBundleMax) {
        return drav_c_ci_reply(
            res,
            drav_c_ci_refuse(req, "raw",
                             "decodes to more than " + std::to_string(kBundleMax) + " bytes"),
            DravCiSign::kSigned);
    }
    // Base64 takes about four thirds of the input, and the rest of the factor is left for
    // punctuation: a 3,000-byte bundle gets 12,000 characters.
    uint32_t capacity = static_cast<uint32_t>(bundle.size() * 4);
    std::vector<char> text(capacity);
    const long resolved = DRAV_C_ResolveCertificateChain(
        bundle.data(), static_cast<uint32_t>(bundle.size()), text.data(), &capacity);
    // The text is taken up to its NUL, not by the returned capacity. After a failure the buffer is
    // not read and an empty string is answered.
    return drav_c_ci_reply(res, resolved, DravCiSign::kSigned,
                           resolved == DRAV_OK ? std::string(text.data()) : std::string());
}
