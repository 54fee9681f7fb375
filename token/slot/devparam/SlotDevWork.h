#pragma once
// What the device-level and user-interface slot functions share: the driver positions they
// answer "not supported" and handle fields. Each takes its device with a SlotDeviceLease scoped
// to the work (SlotDevice.h).

#include <cstdint>

#include "KvResult.h"
#include "slot/library/SlotDevice.h"

namespace slotdev {

// Token driver positions that this driver answers "not supported" and that KvTokFuncList.h does
// not name.
constexpr EnTokFn kDrvInitTokenRemote = static_cast<EnTokFn>(9);
constexpr EnTokFn kDrvGetParamBlock = static_cast<EnTokFn>(11);
constexpr EnTokFn kDrvGetProtectKeyInfo = static_cast<EnTokFn>(13);
constexpr EnTokFn kDrvUpdateProtectKey = static_cast<EnTokFn>(14);
constexpr EnTokFn kDrvGetCharSetList = static_cast<EnTokFn>(16);
constexpr EnTokFn kDrvGetCharSet = static_cast<EnTokFn>(17);
constexpr EnTokFn kDrvSetCharSet = static_cast<EnTokFn>(18);
constexpr EnTokFn kDrvGetLangIdList = static_cast<EnTokFn>(19);
constexpr EnTokFn kDrvGetLangId = static_cast<EnTokFn>(20);
constexpr EnTokFn kDrvSetLangId = static_cast<EnTokFn>(21);
constexpr EnTokFn kDrvGetParam = static_cast<EnTokFn>(28);
constexpr EnTokFn kDrvSetParam = static_cast<EnTokFn>(29);
constexpr EnTokFn kDrvSet2GSignTimeOut = static_cast<EnTokFn>(30);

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
