#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_record.h"

#include <openssl/crypto.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_limits.h"
#include "util/drav_c_base64.h"

namespace {

constexpr uint32_t kKeySnTooLong = 0xFFFFFFFF;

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

// A heap copy of text (cleared when released: it may be a PIN or a key): 0,
// DRAV_E_INVALID_ARGUMENT for a text over DRAV_CI_VALUE_MAX characters, DRAV_E_MEMORY.
uint32_t l_heapText(const char* text, char** copy, uint32_t* length) {
    const size_t n = strnlen(text, DRAV_CI_VALUE_MAX + 1);
    if (n > DRAV_CI_VALUE_MAX) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *copy = static_cast<char*>(OPENSSL_malloc(n + 1));
    if (*copy == nullptr) {
        return DRAV_E_MEMORY;
    }
    std::memcpy(*copy, text, n + 1);
    *length = static_cast<uint32_t>(n);
    return DRAV_OK;
}

uint32_t l_cert(const cJSON* json, DRAV_REQ_PARAM* req) {
    const cJSON* item = l_first(json, kCertKeys);
    if (!cJSON_IsString(item) || item->valuestring == nullptr) {
        return DRAV_OK;
    }
    return l_heapText(item->valuestring, &req->cert, &req->certLen);
}

// A string is taken as it is, an object as its unformatted text; other kinds are ignored.
uint32_t l_val(const cJSON* json, DRAV_REQ_PARAM* req) {
    const cJSON* item = l_first(json, kValKeys);
    if (cJSON_IsString(item) && item->valuestring != nullptr) {
        return l_heapText(item->valuestring, &req->val, &req->valLen);
    }
    if (cJSON_IsObject(item)) {
        CDravWiped text;
        if (!drav_c_jsonPrint(item, &text)) {
            return DRAV_E_MEMORY;
        }
        return l_heapText(text.chars(), &req->val, &req->valLen);
    }
    return DRAV_OK;
}

uint32_t l_parse(const cJSON* json, DRAV_REQ_PARAM* req) {
    req->type = l_number(cJSON_GetObjectItem(json, "type"));
    req->devType = l_number(cJSON_GetObjectItem(json, "devType"));
    req->asymid = l_number(cJSON_GetObjectItem(json, "asymid"));
    req->ptx_c2_len = l_number(cJSON_GetObjectItem(json, "ptx_c2_len"));
#if DRAV_PROFILE_NOCRL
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
    const uint32_t rc = l_cert(json, req);
    return rc != DRAV_OK ? rc : l_val(json, req);
}

// A text field up to its NUL: what a parse can have written there. The record is cleared on
// every command, so with explicit_bzero, at memset's speed (which it is not left out as).
template <size_t N>
void l_clearField(char (&field)[N]) {
    const size_t n = strnlen(field, N);
    explicit_bzero(field, n < N ? n + 1 : N);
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
        drav_c_ci_clearRequest(req);
        std::memset(req, 0, sizeof(*req));
    }
    return rc;
}

void drav_c_ci_clearRequest(DRAV_REQ_PARAM* req) {
    l_freeMallocInDRAV_REQ_PARAM(req);
    // The 18 share slots, one block of the record.
    constexpr size_t kShares = offsetof(DRAV_REQ_PARAM, ptx_userId);
    explicit_bzero(reinterpret_cast<unsigned char*>(req) + kShares,
                   offsetof(DRAV_REQ_PARAM, ptx_k1) + DRAV_CI_SHARE - kShares);
    l_clearField(req->keySN);
    l_clearField(req->oid);
    l_clearField(req->pin);
    l_clearField(req->deviceID);
    l_clearField(req->url);
    l_clearField(req->signData);
    l_clearField(req->prikey);
    l_clearField(req->symKey);
}

uint32_t l_freeMallocInDRAV_REQ_PARAM(DRAV_REQ_PARAM* req) {
    if (req != nullptr) {
        l_clearHeapText(&req->val, &req->valLen);
        l_clearHeapText(&req->cert, &req->certLen);
    }
    return DRAV_OK;
}

uint32_t l_genJson4DRAV_RES_PARAM(const DRAV_RES_PARAM* res, char* out) {
    if (res == nullptr || out == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<uint32_t>(DRAV_E_MEMORY, [&]() -> uint32_t {
        CDravWiped text;
        if (!drav_c_ci_writeResponse(res, DRAV_CI_ANSWER_LIMIT, &text)) {
            return DRAV_E_MEMORY;
        }
        std::memcpy(out, text.data(), text.size());
        return DRAV_OK;
    });
}
