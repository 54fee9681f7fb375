/*
 * Passes the handle, version, release and listing calls on to the session layer, OpenSSL and
 * device discovery, and returns their results as long. A handle only wraps the session context.
 * The keySN listing builds on the JSON listing: the JSON text first fills the caller's buffer,
 * then the shorter keySN form is written over it.
 */
#include "base/drav_c_owners.h"
#include "api/drav_c_api.h"

#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "cfg/drav_c_ukey_detection.h"

namespace {

// The keySN list of a JSON token list: each keySN and its NUL, one more NUL at the end.
std::string l_keySnList(const char* listText, size_t* count) {
    // For the keySNs "A1" and "B22" the list is A1, NUL, B22, NUL, NUL: 3 + 4 + 1 = 8 bytes, with
    // a count of 2. Text that does not parse yields no items, so the count stays 0.
    std::string list;
    *count = 0;
    DravJson json(cJSON_Parse(listText));
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, json.get()) {
        const cJSON* keySN = cJSON_GetObjectItem(item, "keySN");
        if (cJSON_IsString(keySN) && keySN->valuestring != nullptr) {
            list += keySN->valuestring;
            list += '\0';
            ++*count;
        }
    }
    list += '\0';
    return list;
}

}  // namespace

long DRAV_C_Initialize(DRAV_HANDLE* handle, uint32_t reserved, const char* keySN, uint32_t layout) {
    if (handle == nullptr || keySN == nullptr || keySN[0] == '\0') {
        return DRAV_E_NO_KEYSN_OR_APPLICATION;
    }
    DRAV_HANDLE created = new (std::nothrow) DRAV_HANDLE_ST{nullptr};
    if (created == nullptr) {
        return DRAV_E_NO_KEYSN_OR_APPLICATION;
    }
    const long rc = GM_SKF_CTX_Initialize(&created->ctx, reserved, keySN, layout);
    *handle = created;
    return rc;
}

long DRAV_C_Finalize(DRAV_HANDLE handle) {
    if (handle != nullptr) {
        // The context is read out of the handle, so the session has to end before the handle is
        // deleted.
        GM_SKF_CTX_Finalize(handle->ctx);
        delete handle;
    }
    return 0;
}

long l_GetVersion(uint32_t* version) {
    if (version == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *version = DRAV_KIT_VERSION;
    return 0;
}

long DRAV_C_GetVersion(uint32_t* version) {
    return l_GetVersion(version);
}

long DRAV_C_MALLOC_FREE(void* buffer) {
    // Fits only memory from OpenSSL's allocator, so an export must not hand out buffers from new
    // or malloc.
    OPENSSL_free(buffer);
    return 0;
}

long DRAV_C_ListPluginDevice(char* buffer, uint32_t* length) {
    return drav_c_signExtend(DRAV_C_ukey_detection_getList(buffer, length));
}

long DRAV_C_ListKeySNDevice(char* buffer, uint32_t* length) {
    const long listed = DRAV_C_ListPluginDevice(buffer, length);
    if (buffer == nullptr || listed != 0) {
        return listed;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&]() -> long {
        size_t count = 0;
        const std::string list = l_keySnList(buffer, &count);
        // With no keySN the list is still one NUL long, so the count decides, not the size; the
        // buffer then keeps the JSON text.
        if (count == 0) {
            return DRAV_E_NO_TOKEN;
        }
        // The keySNs are shorter than the JSON text they came from, which fitted.
        std::memcpy(buffer, list.data(), list.size());
        *length = static_cast<uint32_t>(list.size());
        return 0;
    });
}

long DRAV_C_GetDeviceErrStatus(char* buffer, uint32_t* length) {
    return drav_c_signExtend(DRAV_C_ukey_detection_getDevErrStatus(buffer, length));
}
