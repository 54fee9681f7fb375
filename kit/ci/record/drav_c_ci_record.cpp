#include "base/drav_c_owners.h"
#include "ci/record/drav_c_ci_record.h"

#include <openssl/crypto.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_field.h"
#include "base/drav_c_wiped.h"
#include "ci/record/drav_c_ci_answer.h"
#include "ci/record/drav_c_ci_limits.h"
#include "log/drav_logger.h"
#include "util/drav_c_base64.h"

namespace {

static const char* const kLogFile = "drav_c_ci";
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

// A member of the request as found, under the key name the kit knows it by (the request may
// write it in another case): the name goes to diagnostics, never the value.
struct Member {
    const cJSON* item;
    const char* name;
};

Member l_member(const cJSON* json, const char* key) {
    return {cJSON_GetObjectItem(json, key), key};
}

template <size_t N>
Member l_first(const cJSON* json, const char* const (&keys)[N]) {
    for (const char* key : keys) {
        if (const cJSON* item = cJSON_GetObjectItem(json, key)) {
            return {item, key};
        }
    }
    return {nullptr, keys[0]};
}

// A diagnostic about a member, which names it.
void l_say(const Member& member, const std::string& what, uint32_t rc) {
    const std::string text = std::string("request member \"") + member.name + "\" " + what;
    DRAV_LOG(text.c_str(), static_cast<long>(rc));
}

// A member's number; one of another kind reads as 0, which is said.
uint32_t l_number(const Member& member) {
    if (member.item == nullptr || cJSON_IsNumber(member.item)) {
        return member.item != nullptr ? static_cast<uint32_t>(member.item->valueint) : 0;
    }
    l_say(member, "is not a number: read as 0", DRAV_OK);
    return 0;
}

// Whether a member carries a text; one of another kind counts as absent, which is said.
bool l_isText(const Member& member) {
    if (cJSON_IsString(member.item) && member.item->valuestring != nullptr) {
        return true;
    }
    if (member.item != nullptr && !cJSON_IsNull(member.item)) {
        l_say(member, "is not a text: taken as absent", DRAV_OK);
    }
    return false;
}

// A text value into its field; false, with the member named, when it does not fit.
bool l_text(const Member& member, char* field, size_t capacity, uint32_t rc) {
    if (!l_isText(member) || drav_c_copyField(field, capacity, member.item->valuestring)) {
        return true;
    }
    l_say(member, "holds more than its " + std::to_string(capacity - 1) + " characters", rc);
    return false;
}

// A base64 share into its slot: a value that does not decode leaves the slot zero; one that
// decodes to more than the slot holds refuses the request.
bool l_share(const cJSON* json, const char* key, unsigned char* slot) {
    const Member member = l_member(json, key);
    if (!l_isText(member)) {
        return true;
    }
    unsigned char* bytes = nullptr;
    const int n = l_base64_decode(member.item->valuestring, &bytes);
    const bool fits = n <= static_cast<int>(DRAV_CI_SHARE);
    if (n > 0 && fits) {
        std::memcpy(slot, bytes, static_cast<size_t>(n));
    }
    if (bytes != nullptr) {
        OPENSSL_clear_free(bytes, static_cast<size_t>(n > 0 ? n : 0));
    }
    if (!fits) {
        l_say(member, "decodes to more than " + std::to_string(DRAV_CI_SHARE) + " bytes",
              DRAV_E_INVALID_ARGUMENT);
    }
    return fits;
}

// A heap copy of text (cleared when released: it may be a PIN or a key): 0,
// DRAV_E_INVALID_ARGUMENT for a text over DRAV_CI_VALUE_MAX characters, DRAV_E_MEMORY.
uint32_t l_heapText(const Member& member, const char* text, char** copy, uint32_t* length) {
    const size_t n = strnlen(text, DRAV_CI_VALUE_MAX + 1);
    if (n > DRAV_CI_VALUE_MAX) {
        l_say(member, "holds more than " + std::to_string(DRAV_CI_VALUE_MAX) + " characters",
              DRAV_E_INVALID_ARGUMENT);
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
    const Member member = l_first(json, kCertKeys);
    if (!l_isText(member)) {
        return DRAV_OK;
    }
    return l_heapText(member, member.item->valuestring, &req->cert, &req->certLen);
}

// A string is taken as it is, an object as its unformatted text; other kinds are ignored.
uint32_t l_val(const cJSON* json, DRAV_REQ_PARAM* req) {
    const Member member = l_first(json, kValKeys);
    if (cJSON_IsObject(member.item)) {
        CDravWiped text;
        if (!drav_c_jsonPrint(member.item, &text)) {
            return DRAV_E_MEMORY;
        }
        return l_heapText(member, text.chars(), &req->val, &req->valLen);
    }
    if (!l_isText(member)) {
        return DRAV_OK;
    }
    return l_heapText(member, member.item->valuestring, &req->val, &req->valLen);
}

uint32_t l_parse(const cJSON* json, DRAV_REQ_PARAM* req) {
    req->type = l_number(l_member(json, "type"));
    req->devType = l_number(l_member(json, "devType"));
    req->asymid = l_number(l_member(json, "asymid"));
    req->ptx_c2_len = l_number(l_member(json, "ptx_c2_len"));
#if DRAV_PROFILE_NOCRL
    req->nocrl = l_number(l_member(json, "nocrl"));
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
    if (!l_text(l_member(json, "keySN"), req->keySN, sizeof(req->keySN), kKeySnTooLong)) {
        return kKeySnTooLong;
    }
    const struct {
        Member member;
        char* field;
        size_t capacity;
    } texts[] = {{l_member(json, "pin"), req->pin, sizeof(req->pin)},
                 {l_first(json, kOidKeys), req->oid, sizeof(req->oid)},
                 {l_member(json, "signData"), req->signData, sizeof(req->signData)},
                 {l_member(json, "prikey"), req->prikey, sizeof(req->prikey)},
                 {l_member(json, "symKey"), req->symKey, sizeof(req->symKey)},
                 {l_member(json, "deviceID"), req->deviceID, sizeof(req->deviceID)},
                 {l_member(json, "url"), req->url, sizeof(req->url)}};
    for (const auto& text : texts) {
        if (!l_text(text.member, text.field, text.capacity, DRAV_E_INVALID_ARGUMENT)) {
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
        DRAV_LOG("no request text", DRAV_E_JSON);
        return DRAV_E_JSON;
    }
    size_t end = 0;
    const DravJson json(drav_c_jsonParse(text, &end));
    if (!json) {
        const std::string why =
            "request is not JSON (it breaks off at character " + std::to_string(end) + ")";
        DRAV_LOG(why.c_str(), DRAV_E_JSON);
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
