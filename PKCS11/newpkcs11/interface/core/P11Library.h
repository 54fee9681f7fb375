#pragma once
// The provider's process-wide state: whether it is initialised, the start and end of the
// token mapping (slot client, application and file caches), and slot-event waiting.
//
// Contract: the initialised flag is read without a lock. It belongs to the process that set
// it: in a child after fork the provider reads as uninitialised until the child's own
// C_Initialize, so nothing the child does touches the parent's sessions or locks.

#include <cstdint>

#include "p11/types/KvP11Types.h"
#include "p11/types/P11Rc.h"

bool P11IsInitialised();
void P11SetInitialised(bool on);
// True when the state was set up by another process (the parent before fork).
bool P11InheritedFromParent();

// Slot table reset, token mapping started, the slots of present devices recorded.
CK_RV P11Init();
// Token mapping stopped, every slot record destroyed.
CK_RV P11Final();
uint32_t P11TokenInit();
void P11TokenFinal();

// Registers P11DeviceEvent with the slot layer.
void P11RegisterDeviceEvents();
// Device-event callback of the slot layer (index 2): keeps the slot records' event words and
// drops their kept key objects on every event but a PIN state change.
uint32_t P11DeviceEvent(uint32_t slotId, int32_t event);
// Polls for a slot event every 100 ms; CKR_NO_EVENT after one round when not blocking,
// CKR_CRYPTOKI_NOT_INITIALIZED once the provider is finalised.
CK_RV P11WaitSlotEvent(CK_SLOT_ID* slot, bool block);
// Lets C_Finalize wait (bounded) for a waiter to leave.
void P11WaitForWaiterToLeave();

// The slot ids the slot layer lists (selection 0 all, 1 with token), at most 32; each listed
// record gets its slot id.
P11Rc P11ListSlots(uint32_t selection, CK_SLOT_ID* ids, CK_ULONG* count);
