#pragma once
// The parts of a container handle (slot | application << 8 | container << 16) and of a session
// key handle (the container handle, and the token's key id in the high half). The parts stay u32:
// they are what the token driver's table takes.

#include <cstdint>

#include "base/KvTokenIds.h"

struct BlkSlotCntIdsTag {
    uint32_t slot;
    uint32_t app;
    uint32_t cnt;
    KvSlotId slotId() const { return KvSlotId{slot}; }
    KvAppHandle appHandle() const { return KvAppHandleOf(slotId(), app); }
    KvCntHandle handle() const { return KvCntHandleOf(appHandle(), cnt); }
};

inline BlkSlotCntIdsTag SlotSplitCnt(KvCntHandle cntHandle) {
    return {KvRaw(KvSlotOf(cntHandle)), KvAppPartOf(cntHandle), KvCntPartOf(cntHandle)};
}

inline uint64_t SlotMakeSKey(KvCntHandle cntHandle, uint32_t keyId) {
    return static_cast<uint64_t>(keyId) << 32 | KvRaw(cntHandle);
}
inline uint32_t SlotSKeyId(uint64_t key) {
    return static_cast<uint32_t>(key >> 32);
}
inline KvCntHandle SlotSKeyCnt(uint64_t key) {
    return KvCntHandle{static_cast<uint32_t>(key)};
}
