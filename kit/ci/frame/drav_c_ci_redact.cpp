/*
 * Turns request and response texts into log texts by parsing them, masking the parsed tree in
 * place and printing it again, so the caller's text is never altered. Both entry points share one
 * recursive walk, which picks members by name alone. A response gets an extra step because its
 * data member may itself be JSON held in a string, which the walk over the outer tree would not
 * enter.
 */
#include "base/drav_c_owners.h"
#include "ci/frame/drav_c_ci_redact.h"

#include <strings.h>

#include <openssl/crypto.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <memory>

namespace {

const char* const kSecretMembers[] = {
    "pin",        "adminPin", "newPin", "oldPin",  "authCode", "prikey",
    "prikeyinfo", "symKey",   "encKey", "keypair", "password", "pwd",
    "d1",         "d1_inv",   "d2",     "d2_inv",  "k1",       "t1",
};
constexpr char kSharePrefix[] = "ptx_";
constexpr char kMask[] = "***";

bool l_secret(const char* name) {
    if (name == nullptr) {
        return false;
    }
    // The size less one leaves out the NUL, so just the four prefix characters are compared and
    // any ending matches.
    if (strncasecmp(name, kSharePrefix, sizeof(kSharePrefix) - 1) == 0) {
        return true;
    }
    for (const char* secret : kSecretMembers) {
        if (strcasecmp(name, secret) == 0) {
            return true;
        }
    }
    return false;
}

// Turns an item of any kind into the string "***", in place, keeping its name.
void l_maskItem(cJSON* item) {
    // Children go first, since a secret member may be an object or array and a string item must
    // not keep a subtree.
    cJSON_Delete(item->child);
    item->child = nullptr;
    // A reference item borrows its string from another owner, so that string is neither wiped nor
    // freed here.
    if ((item->type & cJSON_IsReference) == 0 && item->valuestring != nullptr) {
        OPENSSL_cleanse(item->valuestring, strlen(item->valuestring));
        cJSON_free(item->valuestring);
    }
    item->valuestring = static_cast<char*>(cJSON_malloc(sizeof(kMask)));
    if (item->valuestring != nullptr) {
        std::memcpy(item->valuestring, kMask, sizeof(kMask));
    }
    // The const-name flag must survive: without it cJSON would free a member name it does not own
    // when the tree is deleted.
    item->type = cJSON_String | (item->type & cJSON_StringIsConst);
    item->valueint = 0;
    item->valuedouble = 0;
}

void l_mask(cJSON* json) {
    for (cJSON* item = json != nullptr ? json->child : nullptr; item != nullptr;
         item = item->next) {
        // Array elements have no name, so they are only descended into; a masked member has no
        // children left to visit.
        if (cJSON_IsObject(json) && l_secret(item->string)) {
            l_maskItem(item);
        } else {
            l_mask(item);
        }
    }
}

std::string l_print(const cJSON* json) {
    char* text = cJSON_PrintUnformatted(json);
    std::string printed = text != nullptr ? text : "";
    cJSON_free(text);
    return printed;
}

std::string l_length(size_t n, const char* what) {
    return "<" + std::to_string(n) + " " + what + ">";
}

}  // namespace

std::string drav_c_ci_redactRequest(const char* request) {
    if (request == nullptr) {
        return "<no request>";
    }
    const DravJson json(drav_c_jsonParse(request));
    if (!json) {
        return l_length(strlen(request), "bytes, not JSON");
    }
    l_mask(json.get());
    return l_print(json.get());
}

std::string drav_c_ci_redactResponse(const char* response) {
    const DravJson json(drav_c_jsonParse(response));
    if (!json) {
        return l_length(strlen(response), "bytes");
    }
    cJSON* data = cJSON_GetObjectItemCaseSensitive(json.get(), "data");
    if (cJSON_IsString(data) && data->valuestring != nullptr) {
        const DravJson inner(drav_c_jsonParse(data->valuestring));
        // The comma expression masks the inner tree before printing it.
        const std::string shown = inner ? (l_mask(inner.get()), l_print(inner.get()))
                                        : l_length(strlen(data->valuestring), "characters");
        // The data may be a key: cleared before the item that held it goes.
        OPENSSL_cleanse(data->valuestring, strlen(data->valuestring));
        cJSON_ReplaceItemInObjectCaseSensitive(json.get(), "data",
                                               cJSON_CreateString(shown.c_str()));
    } else {
        l_mask(json.get());
    }
    return l_print(json.get());
}
