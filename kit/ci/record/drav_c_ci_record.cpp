#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_record.h"

#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "ci/record/drav_c_ci_answer.h"
#include "util/drav_c_base64.h"

namespace {

constexpr uint32_t kKeySnTooLong = 0xFFFFFFFF;
constexpr uint32_t kHelpCommand = 101;  // its data travels also with a failure code

// Synonym groups: the first key present is taken, the others are ignored.
const char* const kUsageKeys[] = {"usage", "appID", "isRaw"};
const char* const kTypIdKeys[] = {"signDataType", "wrapperType", "retryCnt",
                                  "chkMode",      "idx",         "itemNo"};
const char* const kAlgIdKeys[] = {"algID", "modLen", "signMethodID", "randLen"};
const char* const kOidKeys[] = {"oid", "adminPin"};
const char* const kCertKeys[] = {"cert", "pubkey", "prikeyinfo", "filepath"};
const char* const kValKeys[] = {"raw",    "certChain", "dn",   "newPin",
                                "encKey", "authCode",  "seal", "sealData"};

template <size_t N>
const cJSON* l_first(const cJSON* json, const char* const (&keys)[N]) {
    for (const char* key : keys) {
        if (const cJSON* item = cJSON_GetObjectItem(json, key)) {
            return item;
        }
    }
    return nullptr;
}

uint32_t l_number(const cJSON* item) {
    return cJSON_IsNumber(item) ? static_cast<uint32_t>(item->valueint) : 0;
}

// A text value into its field; a value that is not a string counts as absent. False when it
// does not fit.
bool l_text(const cJSON* item, char* field, size_t capacity) {
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        return true;
    }
    return drav_c_copyField(field, capacity, item->valuestring);
}

// A base64 share into its slot: a value that does not decode leaves the slot zero; one that
// decodes to more than the slot holds refuses the request.
bool l_share(const cJSON* json, const char* key, unsigned char* slot) {
    const cJSON* item = cJSON_GetObjectItem(json, key);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        return true;
    }
    unsigned char* bytes = nullptr;
    const int n = l_base64_decode(item->valuestring, &bytes);
    const bool fits = n <= static_cast<int>(DRAV_CI_SHARE);
    if (n > 0 && fits) {
        std::memcpy(slot, bytes, static_cast<size_t>(n));
    }
    if (bytes != nullptr) {
        OPENSSL_clear_free(bytes, static_cast<size_t>(n > 0 ? n : 0));
    }
    return fits;
}

// A heap copy of text (cleared when released: it may be a PIN or a key).
char* l_heapText(const char* text, uint32_t* length) {
    const size_t n = strlen(text);
    char* copy = static_cast<char*>(OPENSSL_malloc(n + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text, n + 1);
        *length = static_cast<uint32_t>(n);
    }
    return copy;
}

bool l_cert(const cJSON* json, DRAV_REQ_PARAM* req) {
    const cJSON* item = l_first(json, kCertKeys);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        return true;
    }
    req->cert = l_heapText(item->valuestring, &req->certLen);
    return req->cert != nullptr;
}

// A string is taken as it is, an object as its unformatted text; other kinds are ignored.
bool l_val(const cJSON* json, DRAV_REQ_PARAM* req) {
    const cJSON* item = l_first(json, kValKeys);
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        req->val = l_heapText(item->valuestring, &req->valLen);
        return req->val != nullptr;
    }
    if (cJSON_IsObject(item)) {
        const DravJsonText text(cJSON_PrintUnformatted(item));
        if (!text) {
            return false;
        }
        req->val = l_heapText(text.get(), &req->valLen);
        OPENSSL_cleanse(text.get(), strlen(text.get()));
        return req->val != nullptr;
    }
    return true;
}

uint32_t l_parse(const cJSON* json, DRAV_REQ_PARAM* req) {
    req->type = l_number(cJSON_GetObjectItem(json, "type"));
    req->devType = l_number(cJSON_GetObjectItem(json, "devType"));
    req->asymid = l_number(cJSON_GetObjectItem(json, "asymid"));
    req->ptx_c2_len = l_number(cJSON_GetObjectItem(json, "ptx_c2_len"));
#if !KIT_SECOND_BUILD
    req->nocrl = l_number(cJSON_GetObjectItem(json, "nocrl"));
#endif
    req->usage = l_number(l_first(json, kUsageKeys));
    req->typID = l_number(l_first(json, kTypIdKeys));
    req->algID = l_number(l_first(json, kAlgIdKeys));
    const struct {
        const char* key;
        unsigned char* slot;
    } shares[] = {{"ptx_d1", req->ptx_d1},         {"ptx_d1_inv", req->ptx_d1_inv},
                  {"ptx_pubkey", req->ptx_pubkey}, {"ptx_credential", req->ptx_credential},
                  {"ptx_k1", req->ptx_k1},         {"ptx_r", req->ptx_r},
                  {"ptx_s2", req->ptx_s2},         {"ptx_s3", req->ptx_s3},
                  {"ptx_c1", req->ptx_c1},         {"ptx_c2", req->ptx_c2},
                  {"ptx_c3", req->ptx_c3},         {"ptx_t2", req->ptx_t2}};
    for (const auto& share : shares) {
        if (!l_share(json, share.key, share.slot)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
    }
    if (!l_text(cJSON_GetObjectItem(json, "keySN"), req->keySN, sizeof(req->keySN))) {
        return kKeySnTooLong;
    }
    const struct {
        const cJSON* item;
        char* field;
        size_t capacity;
    } texts[] = {{cJSON_GetObjectItem(json, "pin"), req->pin, sizeof(req->pin)},
                 {l_first(json, kOidKeys), req->oid, sizeof(req->oid)},
                 {cJSON_GetObjectItem(json, "signData"), req->signData, sizeof(req->signData)},
                 {cJSON_GetObjectItem(json, "prikey"), req->prikey, sizeof(req->prikey)},
                 {cJSON_GetObjectItem(json, "symKey"), req->symKey, sizeof(req->symKey)},
                 {cJSON_GetObjectItem(json, "deviceID"), req->deviceID, sizeof(req->deviceID)},
                 {cJSON_GetObjectItem(json, "url"), req->url, sizeof(req->url)}};
    for (const auto& text : texts) {
        if (!l_text(text.item, text.field, text.capacity)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
    }
    if (!l_cert(json, req) || !l_val(json, req)) {
        return DRAV_E_MEMORY;
    }
    return DRAV_OK;
}

void l_clearHeapText(char** text, uint32_t* length) {
    if (*text != nullptr) {
        OPENSSL_clear_free(*text, strlen(*text));
    }
    *text = nullptr;
    *length = 0;
}

}  // namespace

uint32_t l_GetDRAV_REQ_PARAM(const char* text, DRAV_REQ_PARAM* req) {
    if (req == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    std::memset(req, 0, sizeof(*req));
    if (text == nullptr) {
        return DRAV_E_JSON;
    }
    const DravJson json(cJSON_Parse(text));
    if (!json) {
        return DRAV_E_JSON;
    }
    const uint32_t rc = l_parse(json.get(), req);
    if (rc != DRAV_OK) {
        l_freeMallocInDRAV_REQ_PARAM(req);
        OPENSSL_cleanse(req, sizeof(*req));
    }
    return rc;
}

uint32_t l_freeMallocInDRAV_REQ_PARAM(DRAV_REQ_PARAM* req) {
    if (req != nullptr) {
        l_clearHeapText(&req->val, &req->valLen);
        l_clearHeapText(&req->cert, &req->certLen);
    }
    return DRAV_OK;
}

uint32_t l_freeMallocInDRAV_RES_PARAM(DRAV_RES_PARAM* res) {
    if (res != nullptr && res->data != nullptr) {
        OPENSSL_clear_free(res->data, res->dataLen);
        res->data = nullptr;
        res->dataLen = 0;
    }
    return DRAV_OK;
}

// The response JSON, shared by l_genJson4DRAV_RES_PARAM and the checked entry point.
std::string drav_c_ci_responseText(const DRAV_RES_PARAM* res) {
    const DravJson json(cJSON_CreateObject());
    if (!json) {
        throw std::bad_alloc();
    }
    cJSON_AddNumberToObject(json.get(), "type", static_cast<double>(res->type));
    cJSON_AddNumberToObject(json.get(), "code", static_cast<double>(res->code));
    if (res->data != nullptr && (res->code == 0 || res->type == kHelpCommand)) {
        if (res->kind == DRAV_CI_DATA_JSON) {
            if (cJSON* value = cJSON_ParseWithLength(res->data, res->dataLen)) {
                cJSON_AddItemToObject(json.get(), "data", value);
            }
        } else {
            const std::string data(res->data, res->dataLen);
            cJSON_AddStringToObject(json.get(), "data", data.c_str());
        }
    }
    const DravJsonText text(cJSON_PrintUnformatted(json.get()));
    if (!text) {
        throw std::bad_alloc();
    }
    return text.get();
}

uint32_t l_genJson4DRAV_RES_PARAM(const DRAV_RES_PARAM* res, char* out) {
    if (res == nullptr || out == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        const std::string text = drav_c_ci_responseText(res);
        std::memcpy(out, text.c_str(), text.size() + 1);
        return DRAV_OK;
    });
}
