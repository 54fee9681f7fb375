#pragma once
// Slot functions that involve the user: PIN entry and verification with the wrong-PIN prompt,
// PIN change and unblock, label change, messages, the choice of a token and the dialog language.
// The dialogs run in the UI service program (ui/UiRequests.h); the edition's verification and
// change policies come in through KvSlotHooks slots 11, 13 and 14. No device lock is held while a
// dialog is open, except inside the hooks and driver entries called. Every field that held a PIN
// is cleared before it is let go.
//
// Results: 0xE0603004 missing argument or bad PIN type, 0xE060300C caller's PIN buffer too
// small, 0xE0603007 cancelled, 0xE0603008 UI time-out, 0xE06163C0 PIN blocked, 0xE0601001 no
// initialised token to choose, 0xE0600003 a required edition hook is missing, 0xE0FFFFFF no
// token matched the choice or the UI is switched off.

#include <cstdint>

#include "platform/base/KvResult.h"
#include "slot/client/SlotClient.h"

// SlotUiPrompt's code for the wrong-PIN prompt.

// How SlotUiVerifyPin decides: mode 0 or 2 lets the edition's policy for the operation type
// (0..8) decide first (no PIN needed, or the cached PIN tried first); other modes go straight to
// the dialog.
struct SlotUiVerifyOptions {
    uint32_t mode;
    uint32_t operation;
};

// The wrong-PIN prompt record (SlotUiPrompt's params with code 0xE0603010).
struct SlotWrongPinPrompt {
    uint32_t size;    // 40
    uint32_t uiWord;  // 1: the message carries result and extra as code and value
    uint32_t slot;
    uint32_t result;     // the wrong-PIN result 0xE06163Cx
    uint32_t extra;      // fingerprints: 0xB0000 | the tries the attempt used
    const void* params;  // the message's own parameters
    uint32_t paramsLength;
};
static_assert(sizeof(SlotWrongPinPrompt) == 40, "wrong-PIN prompt record");

// The slot functions of this group and their SlotCall_ stubs (SlotClient.h).
#define KV_SLOT_ENTRY KV_SLOT_DECLARE
#include "slot/dialogs/SlotDialogsEntries.def"
#undef KV_SLOT_ENTRY

// SlotCall_UiVerifyPin with the options {0, value}.
KvSlotRc SlotCall_UiVerifyPinDefault(uint32_t handle, uint32_t type, uint32_t value);
