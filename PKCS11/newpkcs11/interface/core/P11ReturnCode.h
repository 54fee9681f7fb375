#pragma once
// How internal results reach an application: every entry's result passes P11MapReturnCode with
// the entry's own name. The edition may override the mapping per entry; otherwise the table of
// known codes applies, then the token's answers about the data an entry gave it (wrong data or
// length: the entry's standard code), then every other failure of the device or answer of the
// token becomes CKR_DEVICE_ERROR; the common, slot and token layers' own conditions become
// CKR_VENDOR_DEFINED | their low 16 bits, and CK_RV values pass unchanged. A back-end result
// (P11Rc) says which of the two it is; an entry's own CK_RV is read by its value (the layers'
// codes lie outside every CK_RV the provider returns).

#include <cstdint>

#include "p11/types/KvP11Types.h"
#include "platform/base/KvResult.h"
#include "p11/types/P11Rc.h"

CK_RV P11MapReturnCode(const char* entry, CK_RV result);
CK_RV P11MapReturnCode(const char* entry, P11Rc result);
