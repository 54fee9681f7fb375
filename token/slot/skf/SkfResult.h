#pragma once
// The exit of every SKF call: releases the call's hold on the handle mutex and turns the
// library's internal result codes into GM/T 0016 SAR_* codes.
//
// SAR_OK and every code already of the form 0x0Axxxxxx pass unchanged (including this library's
// own 0x0A1xxxxx codes); wrong-PIN answers become SAR_PIN_INCORRECT or SAR_PIN_LOCKED; a fixed
// set of slot-layer and library codes map to their SAR_* counterparts (a token pulled out to
// SAR_DEVICE_REMOVED, a dialog the user cancelled to SKF_ERR_CANCELLED, the library's own code);
// anything else is SAR_FAIL. The edition may override the mapping (KvSkfHooks slot 4).
//
// A slot result (KvSlotRc) leaves an export only through these: each takes it beside the face's
// own codes. The face's helpers that mix both families hand SkfFromSlot(rc) upwards.

#include <cstdint>

#include "gmt0016/gmt0016_kvvelto.h"
#include "slot/client/KvSlotRc.h"
#include "slot/skf/SkfHandles.h"

// The mapping alone, without the hook.
ULONG SkfMapResult(uint32_t code);
// The mapping of a PIN operation: also sets *retryCount (when given) to the tries left that a
// wrong-PIN answer carries, 0 when the PIN is blocked.
ULONG SkfPinResult(uint32_t code, ULONG* retryCount);
// `name` is the calling function's own name, as the override hook sees it.
ULONG SkfReturn(const char* name, uint32_t code, SkfLockState* state);

// A slot result where the face's internal codes go: SkfReturn maps it with the rest.
inline uint32_t SkfFromSlot(KvSlotRc rc) {
    return rc.code();
}
inline ULONG SkfMapResult(KvSlotRc rc) {
    return SkfMapResult(SkfFromSlot(rc));
}
inline ULONG SkfPinResult(KvSlotRc rc, ULONG* retryCount) {
    return SkfPinResult(SkfFromSlot(rc), retryCount);
}
inline ULONG SkfReturn(const char* name, KvSlotRc rc, SkfLockState* state) {
    return SkfReturn(name, SkfFromSlot(rc), state);
}

// A slot result that opens an object by name: the token's answer that no object of that name
// is there (`missing`, a status-word result) becomes the face's own code for it, `code`.
inline uint32_t SkfMissingAs(KvSlotRc rc, uint32_t missing, ULONG code) {
    return rc.code() == missing ? code : rc.code();
}
