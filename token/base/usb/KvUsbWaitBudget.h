#pragma once
// One bound on what a call waits for a token that other processes and programs use. The wait for
// the token's lock (the device layer's, which a stopped or busy process of the user may keep),
// the doorway and the claim of the token's interface (which another program may keep) all draw
// on one budget of the calling thread, KV_USB_CALL_WAIT_MS, so that a call answers "busy" within
// it however its waits fall. Only waiting is counted: a call that spends minutes on the token's
// own work (a key pair made, a button pressed) keeps its budget for the waits that come after.
//
// A call is the life of a CKvUsbWaitCall (a face's call), or else one hold of a token's lock, from
// its first lock to its last release (KvUsbWaitHoldBegin and End, by the lock's index 0 to 31);
// calls inside a call share the outermost one's budget. A claim outside any call has the whole
// budget to itself.

#include <cstdint>

namespace KvUsb {

constexpr uint32_t KV_USB_CALL_WAIT_MS = 10000;

// What the calling thread's call may still wait, in milliseconds.
uint32_t KvUsbWaitLeft();
// Charges a wait to the calling thread's call (nothing outside a call).
void KvUsbWaitSpend(uint32_t ms);

// A hold of lock `lock` (0 to 31) begins on the calling thread, before it waits for the lock: a
// call of its own unless the thread is in one already. A hold that the thread never ended (its
// lock made anew meanwhile) ends first.
void KvUsbWaitHoldBegin(uint32_t lock);
// The hold ends: after its last release, or when the wait for the lock failed.
void KvUsbWaitHoldEnd(uint32_t lock);

// The calling thread's call starts its waits anew: for a call that waits for events, whose every
// look at the tokens is a call of its own.
void KvUsbWaitAnew();

// One call's waits for the life of the object.
class CKvUsbWaitCall {
public:
    CKvUsbWaitCall();
    ~CKvUsbWaitCall();
    CKvUsbWaitCall(const CKvUsbWaitCall&) = delete;
    CKvUsbWaitCall& operator=(const CKvUsbWaitCall&) = delete;
};

}  // namespace KvUsb
