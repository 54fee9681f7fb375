#pragma once
// Start and stop of the SKF layer in one process.
//
// The layer starts lazily: the device-level calls that take no handle (enumerate, connect,
// device state, wait for and cancel device events) call SkfInitialize first; every other call
// needs a handle, which only exists afterwards, and answers SAR_FAIL before it. The layer stops
// when the process ends or the library is unloaded, and only in the process that loaded it: a
// child that inherited the library across fork() leaves its parent's slot client and handles
// alone. It does not stop while another SKF call is still in progress; once the process has
// begun to end, a new call neither starts the layer nor takes a handle.

#include <cstdint>

// Per-process device-authentication settings, read from the edition profile at start.
struct SkfDevAuthSettings {
    uint32_t size;         // 12
    uint32_t algorithm;    // SGD id of the device-authentication cipher
    uint32_t softwareEcb;  // 1 when the algorithm is none of SM1, SSF33 and SM4
};

// Starts the slot client, creates the handle lists and mutex and the event ring, registers the
// device-event callback and reads the profile; 0 when already started. A failure undoes every
// step, so the next device-level call tries again.
uint32_t SkfInitialize();
// Undoes SkfInitialize under the process lock.
uint32_t SkfFinalize();
const SkfDevAuthSettings& SkfGetDevAuthSettings();

// Every SKF call is counted from its start to its end (SkfCall does it).
void SkfCallEnter();
void SkfCallLeave();
// Whether the process has begun to end: no call may start the layer or take a handle then.
bool SkfEnding();

// Process-wide spin lock around start and stop. A holder id left by another process (inherited
// across fork()) is taken back.
void SkfProcessLock();
void SkfProcessUnlock();
