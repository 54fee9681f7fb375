/*
 * Passes each call's arguments unchanged through SLOT_CALL under the entry's short name and
 * returns the result. The stubs add no argument checks or locking of their own, so a new one needs
 * only a matching name and parameter order.
 */
#include "SlotClient.h"
#include "SlotLibrary.h"

uint32_t SlotCall_List(uint32_t mode, uint32_t* ids, uint32_t* count) {
    return SLOT_CALL(List, mode, ids, count);
}

uint32_t SlotCall_Lock(uint32_t slot) {
    return SLOT_CALL(Lock, slot);
}

uint32_t SlotCall_Unlock(uint32_t slot) {
    return SLOT_CALL(Unlock, slot);
}

uint32_t SlotCall_LockTimeout(uint32_t slot, uint32_t milliseconds) {
    return SLOT_CALL(LockTimeout, slot, milliseconds);
}

uint32_t SlotCall_GetInfo(uint32_t slot, BlkSlotInfoTag* info) {
    return SLOT_CALL(GetInfo, slot, info);
}

uint32_t SlotCall_RegDevEventCallback(uint32_t index, uint32_t reg, SlotDevEventFn callback) {
    return SLOT_CALL(RegDevEventCallback, index, reg, callback);
}

uint32_t SlotCall_GetEvent(uint32_t slot, uint32_t* flags) {
    return SLOT_CALL(GetEvent, slot, flags);
}
