/*
 * Fetches a slot's token record and passes login checks to the edition's hook; failures stay
 * internal codes for SkfReturn to map.
 */
#include "slot/skf/api/SkfCall.h"

#include "platform/base/KvResult.h"
#include "base/KvHooks.h"
#include "slot/devparam/SlotDevParam.h"

uint32_t SkfTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    return SkfFromSlot(SlotCall_GetTokenInfo(slot, info));
}

uint32_t SkfTokenType(uint32_t slot, uint32_t* type) {
    BlkTokenInfoTag info{};
    const uint32_t rc = SkfTokenInfo(slot, &info);
    if (rc == KV_OK) {
        *type = info.cacheState;
    }
    return rc;
}

uint32_t SkfVerifyCachedPin(uint32_t slot, uint32_t slotApp, uint32_t reason) {
    // Without the hook the check fails, so an operation that needs it stops.
    if (KvSkfHooks.slots.loginCheck == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    return KvSkfHooks.slots.loginCheck(slot, slotApp, reason);
}
