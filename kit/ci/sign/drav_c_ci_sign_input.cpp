/*
 * Helpers that read a request's val as bytes and answer with encoded bytes or a bare error code.
 */
#include "ci/sign/drav_c_ci_sign_input.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "util/drav_c_base64.h"

uint32_t drav_c_ci_valData(const DRAV_REQ_PARAM* req, DravCiBytes* bytes) {
    // For any other typID, val is taken as text up to its NUL, and null counts as empty data, not
    // an error.
    if (req->typID == 1) {
        return drav_c_ci_decode(req->val, bytes);
    }
    const char* val = req->val != nullptr ? req->val : "";
    bytes->assign(val, val + strlen(val));
    return DRAV_OK;
}

long drav_c_ci_answerBytes(DRAV_RES_PARAM* res, long rc, const unsigned char* bytes, size_t size) {
    std::string text;
    if (rc == DRAV_OK) {
        char* encoded = nullptr;
        // The encoder allocates the text; it is copied, then freed here.
        if (drav_c_utils_hex2b64(bytes, static_cast<uint32_t>(size), &encoded) != 0) {
            rc = DRAV_E_MEMORY;
        } else {
            text = encoded;
            OPENSSL_free(encoded);
        }
    }
    return drav_c_ci_answer(res, rc, text);
}

long drav_c_ci_refuse(DRAV_RES_PARAM* res, uint32_t code) {
    drav_c_ci_setCodeSigned(res, code);
    return code;
}

bool drav_c_ci_empty(const char* text) {
    return text == nullptr || text[0] == '\0';
}
