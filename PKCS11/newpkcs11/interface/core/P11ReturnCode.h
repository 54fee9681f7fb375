#pragma once
// How internal results reach an application: every entry's result passes P11MapReturnCode with
// the entry's own name. The edition may override the mapping per entry; otherwise the table of
// known codes applies, then the token's answers about the data an entry gave it (wrong data or
// length: the entry's standard code), then its answers about a PIN (CKR_PIN_INCORRECT and
// CKR_PIN_LOCKED from the entries that take a PIN, CKR_USER_NOT_LOGGED_IN from the others), then
// every other failure of the device or answer of the token becomes CKR_DEVICE_ERROR; every other
// code of the common, slot and token layers (0xE0xxxxxx) or the edition (0x6060xxxx) becomes
// CKR_FUNCTION_FAILED, so that no code of this library's own reaches an application, and CK_RV
// values pass unchanged. A back-end result
// (P11Rc) says which of the two it is; an entry's own CK_RV is read by its value (the layers'
// codes lie outside every CK_RV the provider returns).

#include <cstdint>

#include "p11/types/KvP11Types.h"
#include "platform/base/KvResult.h"
#include "p11/types/P11Rc.h"

CK_RV P11MapReturnCode(const char* entry, CK_RV result);
CK_RV P11MapReturnCode(const char* entry, P11Rc result);
