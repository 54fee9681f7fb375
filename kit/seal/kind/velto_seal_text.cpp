/*
 * Converts vendor seals between the tagged text form and the JSON form, with DravSealParts as the
 * common middle. Splitting walks a single offset through the text, one part after another, so the
 * parts must be taken in order. Parsed and printed cJSON data is held by owners that release it on
 * every return path. The exported conversion chains the split and the JSON printing, then copies
 * the result for the caller.
 */
#include "seal/kind/velto_seal_text.h"

#include <cjson/cJSON.h>
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/drav_c_codes.h"
#include "base/drav_c_owners.h"

namespace {

constexpr size_t kFirstPart = 3;  // past "<I>"
constexpr size_t kBetween = 7;    // "</I><P>" and "</P><C>"

// The part from `at` to the next "<" or the end; false when `at` lies beyond the text.
bool l_part(const char* text, size_t length, size_t* at, std::string* part) {
    // An offset equal to the length is allowed and gives an empty part. A part that ran to the end
    // moves the offset to length + 7, so the next call fails here.
    if (*at > length) {
        return false;
    }
    const void* stop = memchr(text + *at, '<', length - *at);
    const size_t end =
        stop != nullptr ? static_cast<size_t>(static_cast<const char*>(stop) - text) : length;
    part->assign(text + *at, end - *at);
    *at = end + kBetween;
    return true;
}

}  // namespace

bool drav_c_sealTextSplit(const char* text, size_t length, DravSealParts* parts) {
    if (text == nullptr || length < 2 || text[0] != '<' || text[1] != 'I') {
        return false;
    }
    // For "<I>QQ==</I><P>Ug==</P><C>Uw==</C>" the parts start at 3, 14 and 25 and stop at the "<"
    // at 7, 18 and 29. On failure, parts already split stay written.
    size_t at = kFirstPart;
    return l_part(text, length, &at, &parts->info) && l_part(text, length, &at, &parts->pic) &&
           l_part(text, length, &at, &parts->cert);
}

std::string drav_c_sealTextJoin(const DravSealParts& parts) {
    return "<I>" + parts.info + "</I><P>" + parts.pic + "</P><C>" + parts.cert + "</C>";
}

std::string drav_c_sealJsonForm(const DravSealParts& parts) {
    DravJson object(cJSON_CreateObject());
    // Adding a string fails only for want of memory here, and a partly filled object is dropped.
    if (!object || cJSON_AddStringToObject(object.get(), "info", parts.info.c_str()) == nullptr ||
        cJSON_AddStringToObject(object.get(), "pic", parts.pic.c_str()) == nullptr ||
        cJSON_AddStringToObject(object.get(), "cert", parts.cert.c_str()) == nullptr) {
        return std::string();
    }
    const DravJsonText printed(cJSON_PrintUnformatted(object.get()));
    return printed ? std::string(printed.get()) : std::string();
}

uint32_t drav_c_sealJsonParts(const char* json, DravSealParts* parts) {
    // A null object is carried through: the lookups then return null and cJSON_IsString rejects
    // it, so one check covers bad text and missing members.
    const DravJson object(json != nullptr ? cJSON_Parse(json) : nullptr);
    const cJSON* info = cJSON_GetObjectItemCaseSensitive(object.get(), "info");
    const cJSON* pic = cJSON_GetObjectItemCaseSensitive(object.get(), "pic");
    const cJSON* cert = cJSON_GetObjectItemCaseSensitive(object.get(), "cert");
    if (!cJSON_IsString(info) || !cJSON_IsString(pic) || !cJSON_IsString(cert)) {
        return DRAV_E_JSON;
    }
    // The strings belong to `object`, so they are copied before it is released on return.
    parts->info = info->valuestring;
    parts->pic = pic->valuestring;
    parts->cert = cert->valuestring;
    return DRAV_OK;
}

bool drav_c_sealTextIsJson(const char* text) {
    // A bare number counts as JSON too; a text form does not, since no JSON value starts with "<".
    return text != nullptr && DravJson(cJSON_Parse(text)) != nullptr;
}

uint32_t parseVeltoSealInfo(const char* text, size_t length, char** json) {
    try {
        DravSealParts parts;
        if (json == nullptr || !drav_c_sealTextSplit(text, length, &parts)) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        const std::string form = drav_c_sealJsonForm(parts);
        // A printed object has at least its braces, so an empty form can only mean failure. *json
        // is set only on success.
        char* copy = form.empty() ? nullptr : OPENSSL_strdup(form.c_str());
        if (copy == nullptr) {
            return DRAV_E_BUFFER_TOO_SMALL;
        }
        *json = copy;
        return DRAV_OK;
    } catch (const std::bad_alloc&) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
}
