#include "base/drav_c_owners.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/drav_c_json_syntax.h"
#include "base/drav_c_wiped.h"

namespace {

void l_clearText(char* text) {
    if (text != nullptr) {
        OPENSSL_cleanse(text, strlen(text));
    }
}

// Names and strings of the tree, a constant name or a borrowed string left as it is.
void l_clearTree(cJSON* json) {
    for (cJSON* item = json; item != nullptr; item = item->next) {
        if ((item->type & cJSON_IsReference) == 0) {
            l_clearText(item->valuestring);
            l_clearTree(item->child);
        }
        if ((item->type & cJSON_StringIsConst) == 0) {
            l_clearText(item->string);
        }
    }
}

// cJSON prints at most this many bytes.
constexpr size_t kPrintLimit = 0x7FFFFFFF;
constexpr size_t kFirstRoom = 256;

}  // namespace

void DravJsonFree::operator()(cJSON* json) const {
    if (json != nullptr) {
        // The siblings of a tree's root are not the tree's.
        cJSON* next = json->next;
        json->next = nullptr;
        l_clearTree(json);
        json->next = next;
    }
    cJSON_Delete(json);
}

DravJson drav_c_jsonParse(const char* text, size_t* end) {
    size_t length = 0;
    const bool formed = drav_c_jsonWellFormed(text, &length);
    if (end != nullptr) {
        *end = length;
    }
    return formed ? DravJson(cJSON_ParseWithOpts(text, nullptr, false)) : DravJson();
}

void DravJsonTextFree::operator()(char* text) const {
    l_clearText(text);
    cJSON_free(text);
}

bool drav_c_jsonPrint(const cJSON* json, CDravWiped* out) {
    // The room doubles until the text fits; each buffer that was too small is cleared.
    for (size_t room = kFirstRoom; room <= kPrintLimit; room *= 2) {
        if (!out->Allocate(room)) {
            return false;
        }
        if (cJSON_PrintPreallocated(const_cast<cJSON*>(json), out->chars(), static_cast<int>(room),
                                    false)) {
            return true;
        }
    }
    out->Clear();
    return false;
}
