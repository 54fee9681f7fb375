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
    KvCntHandle handle() const { return KvCntHandle{slot | app << 8 | cnt << 16}; }
    KvAppHandle appHandle() const { return KvAppHandle{slot | app << 8}; }
};

inline BlkSlotCntIdsTag SlotSplitCnt(KvCntHandle cntHandle) {
    const uint32_t raw = KvRaw(cntHandle);
    return {raw & 0xFF, raw >> 8 & 0xFF, raw >> 16};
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
