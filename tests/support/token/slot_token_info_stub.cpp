// Test-only definition of the slot layer's SlotGetTokenInfo.

#include <cstring>

#include "slot_token_info_stub.h"
#include "slot/KvSlotTokenInfo.h"

TokenInfoStub g_tokenInfo;

uint32_t SlotGetTokenInfo(uint32_t slot, BlkTokenInfoTag* info) {
    uint8_t* record = reinterpret_cast<uint8_t*>(info);
    uint32_t size = 0;
    uint32_t version = 0;
    std::memcpy(&size, record, 4);
    std::memcpy(&version, record + 4, 4);
    ++g_tokenInfo.calls;
    g_tokenInfo.lastSlot = slot;
    g_tokenInfo.headerSeen = size == KV_TOKEN_INFO_SIZE && version == KV_TOKEN_INFO_VERSION;
    if (g_tokenInfo.result != 0) {
        return g_tokenInfo.result;
    }
    std::memcpy(record + KV_TOKEN_INFO_STATE_OFFSET, &g_tokenInfo.state, 4);
    return 0;
}
