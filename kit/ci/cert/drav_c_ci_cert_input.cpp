/*
 * Turns request text into bytes and result bytes into base64 replies. Request data is decoded when
 * typID is 1 and copied as it stands otherwise, while a null or empty value is refused first.
 */
#include "ci/cert/drav_c_ci_cert_input.h"

#include <string>

#include "base/drav_c_codes.h"
#include "ci/ptx/drav_c_ci_ptx_text.h"
#include "ci/token/drav_c_ci_token_session.h"

namespace {

constexpr uint32_t kValBase64 = 1;

}  // namespace

uint32_t drav_c_ci_decodeText(const char* text, size_t length, CDravWiped* out) {
    return drav_c_ci_ptxDecode(text, length + 1, out);
}

uint32_t drav_c_ci_valAsData(const DRAV_REQ_PARAM* req, CDravWiped* out) {
    if (req->val == nullptr || req->valLen == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (req->typID == kValBase64) {
        return drav_c_ci_decodeText(req->val, req->valLen, out);
    }
    return out->Assign(req->val, req->valLen) ? DRAV_OK : DRAV_E_MEMORY;
}

long drav_c_ci_answerBase64(DRAV_RES_PARAM* res, long rc, const unsigned char* data,
                            size_t length) {
    std::string text;
    // Encoding runs only on success, so a failed command answers with empty text.
    if (static_cast<uint32_t>(rc) == DRAV_OK && !drav_c_ci_ptxEncode(data, length, &text)) {
        rc = DRAV_E_MEMORY;
    }
    return drav_c_ci_answer(res, rc, text);
}
