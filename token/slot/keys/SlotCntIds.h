#pragma once
// The parts of a container handle (slot | application << 8 | container << 16) and of a session
// key handle (the container handle, and the token's key id in the high half).

#include <cstdint>

struct BlkSlotCntIdsTag {
    uint32_t slot;
    uint32_t app;
    uint32_t cnt;
    uint32_t handle() const { return slot | app << 8 | cnt << 16; }
    uint32_t appHandle() const { return slot | app << 8; }
};

inline BlkSlotCntIdsTag SlotSplitCnt(uint32_t cntHandle) {
    return {cntHandle & 0xFF, cntHandle >> 8 & 0xFF, cntHandle >> 16};
}

inline uint64_t SlotMakeSKey(uint32_t cntHandle, uint32_t keyId) {
    return static_cast<uint64_t>(keyId) << 32 | cntHandle;
}
inline uint32_t SlotSKeyId(uint64_t key) {
    return static_cast<uint32_t>(key >> 32);
}
inline uint32_t SlotSKeyCnt(uint64_t key) {
    return static_cast<uint32_t>(key);
}
