/*
 * Base64 conversion and answer writing shared by commands. The decoders fill a byte vector from
 * request text, the encoder does the reverse, and the two reply functions end a command by storing
 * data first and the code after it. That order matters because a failure to store the data changes
 * the code.
 */
#include "ci/envelope/drav_c_ci_envelope_io.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/drav_c_codes.h"
#include "ci/record/drav_c_ci_answer.h"
#include "util/drav_c_base64.h"

uint32_t drav_c_ci_decode(const char* text, DravCiBytes& out) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    if (!drav_c_ci_has(text) || drav_c_utils_b64tohex(text, &data, &length) != 0) {
        return DRAV_E_BASE64_DECODE;
    }
    // The bytes are copied so that the decoder's buffer, which may hold a key, can be wiped and
    // freed at once.
    out.assign(data, data + length);
    OPENSSL_clear_free(data, length);
    return DRAV_OK;
}

uint32_t drav_c_ci_data(const DRAV_REQ_PARAM* req, DravCiBytes& out) {
    if (req->typID == 1) {
        return drav_c_ci_decode(req->val, out);
    }
    const char* text = req->val != nullptr ? req->val : "";
    out.assign(text, text + std::strlen(text));
    return DRAV_OK;
}

uint32_t drav_c_ci_encode(const unsigned char* data, size_t length, std::string& text) {
    text.clear();
    if (length == 0) {
        return DRAV_OK;
    }
    char* encoded = nullptr;
    // The length check comes first, so the cast to 32 bits can't cut off a larger size.
    if (length > UINT32_MAX ||
        drav_c_utils_hex2b64(data, static_cast<uint32_t>(length), &encoded) != 0) {
        return DRAV_E_BASE64_ENCODE;
    }
    text = encoded;
    OPENSSL_free(encoded);
    return DRAV_OK;
}

long drav_c_ci_reply(DRAV_RES_PARAM* res, long rc, bool isSigned, const std::string& data,
                     uint32_t kind) {
    uint32_t code = static_cast<uint32_t>(rc);
    if (code == DRAV_OK && !data.empty() &&
        !drav_c_ci_setData(res, data.data(), data.size(), kind)) {
        code = DRAV_E_MEMORY;
    }
    // These two results skip the signed and unsigned forms and are stored as a plain 32-bit
    // number.
    if (rc == DRAV_MISSING || static_cast<int32_t>(code) == -2) {
        res->code = static_cast<int32_t>(code);
    } else if (isSigned) {
        drav_c_ci_setCodeSigned(res, code);
    } else {
        drav_c_ci_setCodeUnsigned(res, code);
    }
    return code;
}

long drav_c_ci_replyBase64(DRAV_RES_PARAM* res, long rc, bool isSigned, const unsigned char* data,
                           size_t length) {
    std::string text;
    if (rc == DRAV_OK) {
        // An encoding failure takes the place of the success code, and the reply then carries no
        // data.
        rc = drav_c_ci_encode(data, length, text);
    }
    return drav_c_ci_reply(res, rc, isSigned, text);
}
