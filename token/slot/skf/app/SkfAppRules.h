#pragma once
// Argument rules the application, PIN and file calls share.

#include <cstdint>

#include "gmt0016/gmt0016.h"

// SKF PIN type (ADMIN_TYPE 0, USER_TYPE 1) to the slot layer's (2, 1); false for any other.
bool SkfSlotPinType(ULONG skfType, uint32_t* slotType);
// Access rights accepted for files and application creation: never, administrator, user,
// anyone.
bool SkfRightsValid(ULONG rights);
// A file name: present and at most 32 bytes.
bool SkfFileNameValid(const char* name);
// strlen of a PIN that may be null.
uint32_t SkfPinLength(const char* pin);
