#pragma once
// What the device-level and user-interface slot functions share: wrong-PIN answers and handle
// fields. Each takes its device with a SlotDeviceLease scoped to the work (SlotDevice.h).

#include <cstdint>

#include "platform/base/KvResult.h"
#include "slot/library/SlotDevice.h"

namespace slotdev {

// Token answers to a wrong PIN or finger: the low 4 bits are the tries left, 0 is blocked.
constexpr uint32_t kWrongPinTriesMask = 0xF;
inline bool IsWrongPin(uint32_t rc) {
    return (rc & ~kWrongPinTriesMask) == KV_ERR_PIN_WRONG_BASE;
}

// Slot handles: the slot in bits 0-7, the application in bits 8-15.
inline uint32_t SlotOf(uint32_t handle) {
    return handle & 0xFF;
}
inline uint32_t AppOf(uint32_t handle) {
    return (handle >> 8) & 0xFF;
}

}  // namespace slotdev
