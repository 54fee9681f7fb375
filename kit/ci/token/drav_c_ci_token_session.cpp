/*
 * Base64 input, JSON output and the result code of a session call pass through these three
 * helpers, which signal failure by a code or an empty string.
 */
#include "ci/token/drav_c_ci_token_session.h"

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_answer.h"
#include "util/drav_c_base64.h"

uint32_t drav_c_ci_decode(const char* text, DravCiBytes* bytes) {
    unsigned char* data = nullptr;
    const int n = l_base64_decode(text, &data);
    // An empty result counts as a failure too, and bytes then keeps its old content.
    if (n <= 0) {
        OPENSSL_free(data);
        return DRAV_E_BASE64_DECODE;
    }
    bytes->assign(data, data + n);
    OPENSSL_free(data);
    return DRAV_OK;
}

std::string drav_c_ci_numbersObject(std::initializer_list<std::pair<const char*, double>> members) {
    DravJson object(cJSON_CreateObject());
    if (!object) {
        return std::string();
    }
    for (const auto& member : members) {
        if (cJSON_AddNumberToObject(object.get(), member.first, member.second) == nullptr) {
            return std::string();
        }
    }
    const DravJsonText printed(cJSON_PrintUnformatted(object.get()));
    return printed ? std::string(printed.get()) : std::string();
}

// Data is attached only to a success; if attaching fails the code becomes DRAV_E_MEMORY, which is
// why the code is set last.
long drav_c_ci_answer(DRAV_RES_PARAM* res, long rc, const std::string& data) {
    uint32_t code = static_cast<uint32_t>(rc);
    if (code == DRAV_OK && !data.empty() &&
        !drav_c_ci_setData(res, data.data(), data.size(), DRAV_CI_DATA_TEXT)) {
        code = DRAV_E_MEMORY;
    }
    drav_c_ci_setCodeSigned(res, code);
    return code;
}
