#pragma once
// The slot-client calls the SKF layer makes on its own account (start and stop, device-event
// registration, releasing the token objects behind closed handles). The slot client defines
// them; the SKF operations reach every other slot function the same way.

#include <cstdint>

// A slot-layer session key or agreement: the container's slot handle in the low half, the token
// driver's key id in the high half.
using SlotSKeyHandle = uint64_t;
// Device-event callback: slot id and event bit (1 arrival, 2 removal, higher bits changes).
using SlotDevEventFn = void (*)(uint32_t slot, uint32_t event);

// Takes and drops one reference on the process's slot client; the first starts the slot library,
// the last stops it.
uint32_t SlotClientInit();
uint32_t SlotClientFinal();

// Registers (reg non-zero) or clears the callback at index 1..8.
uint32_t SlotCall_RegDevEventCallback(uint32_t index, uint32_t reg, SlotDevEventFn callback);
uint32_t SlotCall_HashRelease(uint32_t hashHandle);
uint32_t SlotCall_SKeyDestroy(SlotSKeyHandle key);
