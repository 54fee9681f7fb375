// What the GetTokenInfo stub does before its call.

#include "slot/KvSlotTokenInfo.h"
#include "slot/devparam/SlotDevParam.h"

void SlotStubPrologue<SlotFnId::GetTokenInfo>::Run(uint32_t, BlkTokenInfoTag* info) {
    if (info != nullptr) {
        info->size = KV_TOKEN_INFO_SIZE;
        info->version = KV_TOKEN_INFO_VERSION;
    }
}
