// The edition profile and padded text fields.

#include "p11/token/P11Profile.h"

#include <cstring>

#include "p11/types/KvP11Types.h"
#include "platform/base/KvResult.h"
#include "base/KvHooks.h"

P11Rc P11GetProfile(const KvEditionProfile** profile) {
    *profile = nullptr;
    // *profile stays null on both failures, so an old pointer of the caller's can't pass for a
    // profile.
    if (KvProfileHooks.slots.getEditionProfile == nullptr)
        return P11Rc::Layer(KV_ERR_NO_HOOK);
    KvEditionProfile* found = nullptr;
    KvProfileHooks.slots.getEditionProfile(&found);
    if (found == nullptr)
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    *profile = found;
    return P11Rc::Ok();
}

void P11PadText(void* field, size_t width, const char* text, size_t length) {
    // The spaces go in first, so a null or overlong text leaves a blank field, not a cut one.
    memset(field, ' ', width);
    if (text != nullptr && length <= width)
        memcpy(field, text, length);
}

void P11PadText(void* field, size_t width, const char* text) {
    // Null is caught before strlen and counts as length 0.
    P11PadText(field, width, text, text == nullptr ? 0 : strlen(text));
}
