// Test-only stand-ins for the slot-layer services the driver and the base layer call, until
// the slot layer provides them: the token information goes straight to the driver entry.

#include "KvSlotServices.h"
#include "KvTokTokenInfo.h"

uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    return KvTokGetTokenInfo(slot, info);
}
