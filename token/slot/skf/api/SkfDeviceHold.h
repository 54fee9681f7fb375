#pragma once
// Holds a device for this process across the slot calls of a scope (the slot layer's extended
// command mode), released on every path.

#include <cstdint>

#include "slot/devparam/SlotDevParam.h"

class SkfDeviceHold {
public:
    explicit SkfDeviceHold(uint32_t slot) : slot_(slot) { Set(1); }
    SkfDeviceHold(const SkfDeviceHold&) = delete;
    SkfDeviceHold& operator=(const SkfDeviceHold&) = delete;
    ~SkfDeviceHold() { Set(0); }

private:
    void Set(uint32_t on) {
        (void)SlotCall_SetParamEx(slot_, KV_SLOT_PARAM_EXT_CMD_MODE,
                                  reinterpret_cast<const uint8_t*>(&on), sizeof(on), 0);
    }
    uint32_t slot_;
};
