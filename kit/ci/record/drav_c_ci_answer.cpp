#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_answer.h"

#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

#include "api/drav_c_api.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"

namespace {

constexpr size_t kKeySnBuffer = 256;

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
