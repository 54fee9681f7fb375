#pragma once
// The edition profile as the provider reads it, and the space-padded text fields of the
// CK_*_INFO records filled from it.

#include <cstddef>
#include <cstdint>

#include "p11/types/P11Rc.h"
#include "base/KvEditionProfile.h"

// KV_ERR_NO_HOOK without the profile hook; CKR_GENERAL_ERROR when the hook gives no profile.
P11Rc P11GetProfile(const KvEditionProfile** profile);

// Fills `width` bytes with spaces and copies `text` (without its NUL) over the start when it
// fits; a longer text leaves the field blank.
void P11PadText(void* field, size_t width, const char* text, size_t length);
void P11PadText(void* field, size_t width, const char* text);
