// The edition profile and padded text fields.

#include "P11Profile.h"

#include <cstring>

#include "KvP11Types.h"
#include "KvResult.h"
#include "base/KvHooks.h"

uint32_t P11GetProfile(const KvEditionProfile** profile) {
    *profile = nullptr;
    if (KvProfileHooks.slots.getEditionProfile == nullptr)
        return KV_ERR_NO_HOOK;
    KvEditionProfile* found = nullptr;
    KvProfileHooks.slots.getEditionProfile(&found);
    if (found == nullptr)
        return CKR_GENERAL_ERROR;
    *profile = found;
    return 0;
}

void P11PadText(void* field, size_t width, const char* text, size_t length) {
    memset(field, ' ', width);
    if (text != nullptr && length <= width)
        memcpy(field, text, length);
}

void P11PadText(void* field, size_t width, const char* text) {
    P11PadText(field, width, text, text == nullptr ? 0 : strlen(text));
}
