#pragma once
// How internal results reach an application: every entry's result passes P11MapReturnCode with
// the entry's own name. The edition may override the mapping per entry; otherwise the table of
// known codes applies, then the token's answers about the data an entry gave it (wrong data or
// length: the entry's standard code), then every other failure of the device or answer of the
// token becomes CKR_DEVICE_ERROR; the common, slot and token layers' own conditions become
// CKR_VENDOR_DEFINED | their low 16 bits, and CK_RV values pass unchanged.

#include <cstdint>

#include "KvP11Types.h"

CK_RV P11MapReturnCode(const char* entry, CK_RV result);

// Internal results the provider itself tests for.
constexpr uint32_t kP11ErrNoHook = 0xE0600003;            // a required edition hook is missing
constexpr uint32_t kP11ErrBufferSmall = 0xE0600005;       // the common library's short buffer
constexpr uint32_t kP11ErrPinIncorrectBase = 0xE06163C0;  // | tries left; 0 tries: blocked
constexpr uint32_t kP11ErrPinBlocked = 0xE0616983;
constexpr uint32_t kP11ErrNotLoggedIn = 0xE0616982;  // the token: security status not satisfied
