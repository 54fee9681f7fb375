/*
 * Puts a command's result code and data into its response, and finds the keySN of the first listed
 * device. Bytes answered as base64 are encoded into a text that is cleansed on release, then take
 * the same path as plain text. The data is copied into the response first and the code is stored
 * last, because a failed copy changes the code.
 */
#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_answer.h"

#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <new>

#include "api/drav_c_api.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "util/drav_c_base64.h"

namespace {

constexpr size_t kKeySnBuffer = 256;
constexpr long kOwnMissing = -1;
constexpr int32_t kOwnNoMemory = -2;

void l_setCode(DRAV_RES_PARAM* res, long rc, uint32_t code, DravCiSign sign) {
    // -1 is compared as a long but -2 on the low 32 bits. Where long has 64 bits, an rc of
    // 4294967295 therefore does not match and stays positive under kUnsignedOwnNegative, while
    // 4294967294 becomes -2.
    const bool ownNegative = rc == kOwnMissing || static_cast<int32_t>(code) == kOwnNoMemory;
    if (sign == DravCiSign::kSigned || (sign == DravCiSign::kUnsignedOwnNegative && ownNegative)) {
        res->code = static_cast<int32_t>(code);
    } else {
        res->code = code;
    }
}

}  // namespace

bool drav_c_ci_setData(DRAV_RES_PARAM* res, const char* text, size_t length, uint32_t kind) {
    if (length > UINT32_MAX - 1) {
        return false;
    }
    char* copy = static_cast<char*>(OPENSSL_malloc(length + 1));
    if (copy == nullptr) {
        return false;
    }
    if (length > 0) {
        std::memcpy(copy, text, length);
    }
    copy[length] = '\0';
    // The old data goes only once the copy exists, so a failed allocation leaves the response as
    // it was.
    l_freeMallocInDRAV_RES_PARAM(res);
    res->data = copy;
    res->dataLen = static_cast<uint32_t>(length);
    res->kind = kind;
    return true;
}

uint32_t l_getFirstKeySN(char* keySN) {
    char* buffer = static_cast<char*>(OPENSSL_zalloc(DRAV_CI_LIST_BUFFER));
    if (buffer == nullptr) {
        return DRAV_E_MEMORY;
    }
    uint32_t length = DRAV_CI_LIST_BUFFER;
    const uint32_t listed = static_cast<uint32_t>(DRAV_C_ListPluginDevice(buffer, &length));
    // The parsed tree holds its own strings, so the buffer can go before the tree is read.
    const DravJson json(listed == DRAV_OK ? cJSON_Parse(buffer) : nullptr);
    OPENSSL_free(buffer);
    if (listed != DRAV_OK) {
        return listed;
    }
    if (!cJSON_IsArray(json.get())) {
        return DRAV_E_JSON;
    }
    const cJSON* first = cJSON_GetArrayItem(json.get(), 0);
    if (first == nullptr) {
        return DRAV_E_NO_TOKEN;
    }
    const cJSON* value = cJSON_GetObjectItem(first, "keySN");
    if (!cJSON_IsString(value) || value->valuestring == nullptr ||
        !drav_c_copyField(keySN, kKeySnBuffer, value->valuestring)) {
        return DRAV_E_JSON;
    }
    return DRAV_OK;
}

long drav_c_ci_reply(DRAV_RES_PARAM* res, long rc, DravCiSign sign, const std::string& data,
                     uint32_t kind) {
    uint32_t code = static_cast<uint32_t>(rc);
    if (code == DRAV_OK && !data.empty() &&
        !drav_c_ci_setData(res, data.data(), data.size(), kind)) {
        code = DRAV_E_MEMORY;
    }
    l_setCode(res, rc, code, sign);
    return static_cast<long>(res->code);
}

long drav_c_ci_replyBase64(DRAV_RES_PARAM* res, long rc, DravCiSign sign, const uint8_t* data,
                           size_t length) {
    CDravCiSecretText text(0);
    if (static_cast<uint32_t>(rc) == DRAV_OK && !drav_c_ci_appendBase64(data, length, &text.text)) {
        rc = DRAV_E_MEMORY;
    }
    return drav_c_ci_reply(res, rc, sign, text.text);
}

bool drav_c_ci_appendBase64(const uint8_t* data, size_t length, std::string* out) {
    if (length == 0) {
        return true;
    }
    // Base64 is a third longer: the largest length let through, 2147483647, gives 2863311532
    // characters, which still fit 32 bits.
    if (length > UINT32_MAX / 2) {
        return false;
    }
    char* text = nullptr;
    if (drav_c_utils_hex2b64(data, static_cast<uint32_t>(length), &text) != 0) {
        return false;
    }
    bool done = true;
    // Caught here so that the encoder's text is still cleared below.
    try {
        out->append(text);
    } catch (const std::bad_alloc&) {
        done = false;
    }
    OPENSSL_clear_free(text, strlen(text));
    return done;
}

CDravCiSecretText::~CDravCiSecretText() {
    OPENSSL_cleanse(&text[0], text.size());
}
