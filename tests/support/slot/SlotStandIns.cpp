// The base layer's edition code asks the slot layer for the token information. Until the slot
// function that answers it is in the slot library, the driver answers directly; the library's
// own definition, once present, takes precedence over this weak one.

#include "KvSlotServices.h"
#include "KvTokTokenInfo.h"

__attribute__((weak)) uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    return KvTokGetTokenInfo(slot, info);
}
