#pragma once
// The applications of a token that logins and token objects name: the default application's
// name (the edition's hook, else its profile) and the slot layer's handles of applications
// opened by name, cached per slot and token serial until the slot's sessions end.
//
// Contract: called inside entries (global mutex held).

#include <cstdint>

#include "p11/types/P11Rc.h"

constexpr uint32_t kP11AppNameSize = 33;

// The default application's name (may be empty).
P11Rc P11DefaultAppName(uint32_t slotId, char* name, uint32_t* length);
// The slot layer's handle of the named application, opened once and cached.
P11Rc P11OpenApp(uint32_t slotId, const char* name, uint32_t* app);
// Closes (or, for a token that is gone, only forgets) the cached applications of a slot.
void P11AppCacheDropSlot(uint32_t slotId, bool close);
void P11AppCacheClear();
