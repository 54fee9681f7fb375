// The second build's command 902: SM2 signed data with its own producer (signature algorithm
// 1.2.156.10197.1.501), always with the CRL and the chain.

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_require.h"
#include "ci/sign/drav_c_ci_sign_input.h"
#include "ci/sign/drav_c_ci_sm2_token_sign.h"
#include "pki/gmsigned/drav_sm2_producers.h"

long l_ci4SM2SignForP7(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    DravCiBytes data;
    uint32_t rc = drav_c_ci_sm2TokenInputs(req, &data);
    if (rc == DRAV_OK) {
        rc = drav_c_ci_requireOneOf(req, "asymid", req->asymid, {0, 1});
    }
    if (rc == DRAV_OK) {
        rc = drav_c_ci_requireOneOf(req, "usage", req->usage, {0, 1});
    }
    if (rc != DRAV_OK) {
        return drav_c_ci_reply(res, rc, DravCiSign::kSigned);
    }
    return drav_c_ci_sm2SignWithToken(req, res, data, DRAV_C_DoSm2SignToPKCS7, true);
}
