// The first build's SM2 signed-data commands: 902 and 907 sign with the token (signature
// algorithm 1.2.156.10197.1.301.1, respectively 1.2.156.10197.1.501), "nocrl" choosing whether
// the CRL and the chain go with it; 904 verifies.

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_read.h"
#include "ci/sign/drav_c_ci_sign_input.h"
#include "ci/sign/drav_c_ci_sm2_token_sign.h"
#include "pki/gmsigned/drav_sm2_producers.h"
#include "pki/gmsigned/drav_sm2_signed.h"

// Turns a request record into SM2 signed data, or checks such data against its content. Both
// signing handlers follow one path: drav_c_ci_sm2TokenInputs checks the members and fills data,
// and a refusal is answered at once; otherwise drav_c_ci_sm2SignWithToken runs the producer it is
// handed and its result is returned. They differ only in that producer, and nocrl equal to 0 puts
// the CRL and the chain in. Verification reads its two inputs from the request and answers with a
// code alone.
long l_ci4SM2SignForP7_301(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    if (const uint32_t rc = drav_c_ci_sm2TokenInputs(req, &data)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    return drav_c_ci_sm2SignWithToken(req, res, data, DRAV_C_DoSm2SignToPKCS7_301, req->nocrl == 0);
}

long l_ci4SM2SignForP7_501(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    if (const uint32_t rc = drav_c_ci_sm2TokenInputs(req, &data)) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    return drav_c_ci_sm2SignWithToken(req, res, data, DRAV_C_DoSm2SignToPKCS7_501, req->nocrl == 0);
}

long l_ci4SM2VerifyForP7(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    DravCiBytes signedData;
    // rc carries the first failure to the end: signData is decoded only after raw was read, and
    // the verifier runs only when neither was refused, so it is not called with an empty member.
    uint32_t rc =
        drav_c_ci_readVal(req, drav_c_ci_nulEnded("raw", req->val), DravCiEmpty::kRefused, &data);
    if (rc == DRAV_OK) {
        rc = drav_c_ci_readBase64(req, drav_c_ci_field("signData", req->signData),
                                  DravCiEmpty::kRefused, &signedData);
    }
    if (rc == DRAV_OK) {
        rc = static_cast<uint32_t>(DRAV_C_VerifySm2SignWithPKCS7(
            data.data(), static_cast<uint32_t>(data.size()), signedData.data(),
            static_cast<uint32_t>(signedData.size())));
    }
    return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
}
