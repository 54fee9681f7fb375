// Command 202: the certificate chain stored in the token's RSA (asymid 1) or SM2 area, in base64.

#include <cstdint>
#include <string>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_commands.h"
#include "ci/record/drav_c_ci_token_session.h"
#include "pki/enrol/drav_c_enrol.h"

namespace {

// The stored chain in base64: false when the token cannot be opened or read, or holds no chain
// (an empty file, or one whose first byte is zero, as a wiped file reads).
bool l_storedChain(const DRAV_REQ_PARAM* req, std::string* text) {
    CDravCiToken token(req->keySN);
    uint32_t length = 0;
    if (token.Result() != DRAV_OK ||
        DRAV_C_GetCertificateChain(token.Handle(), req->asymid, nullptr, &length) != DRAV_OK ||
        length == 0) {
        return false;
    }
    std::vector<unsigned char> chain(length);
    if (DRAV_C_GetCertificateChain(token.Handle(), req->asymid, chain.data(), &length) != DRAV_OK ||
        length == 0 || chain[0] == 0) {
        return false;
    }
    return drav_c_ci_appendBase64(chain.data(), length, text);
}

}  // namespace

long l_ci4getCertChain(const DRAV_REQ_PARAM* req, DRAV_RES_PARAM* res) {
    std::string text;
    const bool found = drav_c_barrier(false, [&] { return l_storedChain(req, &text); });
    if (!found || !drav_c_ci_setData(res, text.data(), text.size(), DRAV_CI_DATA_TEXT)) {
        // Every failure is the one code, which this command answers unsigned.
        return drav_c_ci_reply(res, DRAV_E_CHAIN_MISSING, DravCiSign::kUnsigned);
    }
    return drav_c_ci_reply(res, DRAV_OK, DravCiSign::kSigned);
}
