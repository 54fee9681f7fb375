#pragma once
// The provider's own state about slots and sessions: one record per slot in a fixed table of 33
// (record i for slot id i + 1, the last one spare for events of other ids), each with its
// sessions in ascending handle order, the slot's login bookkeeping and its cached SO PIN.
//
// Contract: everything here is read and changed only under the global mutex (P11Lock.h); the
// one exception is a slot's event word, which C_WaitForSlotEvent polls without it. Session objects
// hang on their session; token objects are read afresh from the token for every use, except the
// key objects of operations, which the slot keeps until the token reports a change (any but a
// PIN state change), a login or logout, or the record's end.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "p11/types/KvP11Types.h"
#include "p11/object/P11KeptObjects.h"
#include "p11/mechanism/P11OpContext.h"
#include "p11/types/P11Rc.h"
#include "p11/object/P11SessionObjects.h"
#include "p11/core/P11SoPinCache.h"
#include "p11/object/P11TokenListing.h"

struct P11Slot;

constexpr size_t kP11SlotCount = 32;        // slot ids 1..32
constexpr size_t kP11SlotRecordCount = 33;  // plus the spare record

// What C_FindObjectsInit collected for C_FindObjects to hand out.
struct P11FindState {
    bool active = false;
    std::vector<CK_OBJECT_HANDLE> handles;
    size_t position = 0;

    void Clear() { *this = P11FindState{}; }
};

struct P11Session {
    CK_SESSION_HANDLE handle = 0;
    CK_FLAGS flags = 0;  // as given to C_OpenSession
    CK_STATE state = CKS_RO_PUBLIC_SESSION;
    // The last wrong-PIN result (0xE06163Cx, x tries left) of a login or PIN change here.
    CK_ULONG lastPinStatus = 0;
    CK_VOID_PTR application = nullptr;  // stored, never used
    CK_NOTIFY notify = nullptr;         // stored, never called
    P11SessionObjects objects;
    P11Slot* slot = nullptr;
    P11FindState find;
    // Dropping the session ends every operation still active.
    P11OpContexts ops;

    // An object search or any operation context is active.
    bool Busy() const;
    bool ReadWrite() const { return (flags & CKF_RW_SESSION) != 0; }
};

struct P11Slot {
    CK_SLOT_ID id = 0;  // 0 in a record never listed, opened or touched by an event
    // The user type of the last successful C_Login on the slot.
    CK_USER_TYPE loggedInUserType = 0;
    P11SoPinCache soPin;
    std::vector<std::unique_ptr<P11Session>> sessions;  // ascending by handle
    P11KeyObjectCache keyObjects;
    P11ListingCache listing;  // the token's objects as a search last read them
    // 0 none, 1 token inserted, 2 token removed.
    std::atomic<uint64_t> event{0};
    bool open = false;  // the first P11GetSlot probe succeeded
    // The token's information as C_GetTokenInfo last read it from the token, told while another
    // program keeps the token.
    CK_TOKEN_INFO knownToken{};
    bool tokenKnown = false;
};

constexpr uint64_t kP11EventNone = 0;
constexpr uint64_t kP11EventInserted = 1;
constexpr uint64_t kP11EventRemoved = 2;

// Record `index` (0..32) of the table.
P11Slot& P11SlotRecord(size_t index);

// Session handles: (slot index << 16) | session number, number 1..0xFFFE.
constexpr CK_ULONG kP11MaxSessionNumber = 0xFFFE;
inline CK_SESSION_HANDLE P11MakeSessionHandle(size_t slotIndex, CK_ULONG number) {
    return (static_cast<CK_SESSION_HANDLE>(slotIndex) << 16) | number;
}
inline size_t P11SessionSlotIndex(CK_SESSION_HANDLE handle) {
    return static_cast<size_t>(handle >> 16);
}
// The handle's form is right; it may still name no open session.
inline bool P11SessionHandleWellFormed(CK_SESSION_HANDLE handle) {
    return (handle & 0xFFFF) != 0 && handle < 0x200000;
}

// The record of a slot id: CKR_SLOT_ID_INVALID for 0 or above 32. A record not yet open is
// probed once through the slot layer; a failed probe is not an error here.
CK_RV P11GetSlot(CK_SLOT_ID slotId, P11Slot** slot);
// The slot's device state word (bit 0: a token is there), under the slot's device lock. An
// empty slot answers the slot layer's "nothing open there".
P11Rc P11ReadSlotFlags(uint32_t slotId, uint32_t* flags);
// CKR_TOKEN_NOT_PRESENT unless a token is in the slot; a token there that another program holds
// beyond the wait answers busy (the device layer's code, CKR_DEVICE_ERROR at the exit).
P11Rc P11CheckTokenPresent(CK_SLOT_ID slotId);
// The session of a handle: CKR_SESSION_HANDLE_INVALID unless it is open. `slot` is given
// whenever the handle is well formed, even when the session is not found.
CK_RV P11FindSession(CK_SESSION_HANDLE handle, P11Session** session, P11Slot** slot = nullptr);

enum class P11StateClass { kSo = 1, kUser = 2, kPublic = 3, kReadOnly = 4 };
// Whether any session of the slot is in the class.
bool P11SlotHasState(const P11Slot& slot, P11StateClass cls);
// Who is logged in, judged by the first session in a logged-in state.
void P11SlotLoginStatus(const P11Slot& slot, bool* soLoggedIn, bool* userLoggedIn);
// A login (user: kind 1, SO: other kinds) or a logout applied to every session of the slot.
void P11SetLoginStates(P11Slot* slot, CK_ULONG kind, bool loggedIn);
// The slot's sessions, and of those the read/write ones.
void P11SessionCounts(const P11Slot& slot, CK_ULONG* sessions, CK_ULONG* rwSessions);

// Opens a session of the slot in the state that follows the slot's login.
CK_RV P11OpenSlotSession(P11Slot* slot, size_t slotIndex, CK_FLAGS flags, CK_VOID_PTR app,
                         CK_NOTIFY notify, CK_SESSION_HANDLE* handle);
// Closes one session; false when the slot has no such session.
bool P11CloseSlotSession(P11Slot* slot, CK_SESSION_HANDLE handle);
void P11CloseAllSlotSessions(P11Slot* slot);
// Drops the session objects with CKA_PRIVATE true of every session (at logout).
void P11DropPrivateSessionObjects(P11Slot* slot);
// SO PIN cache cleared, sessions destroyed, record zeroed.
void P11DestroySlotRecord(P11Slot* slot);
// Every record destroyed and zeroed, the spare one included.
void P11DestroyAllSlotRecords();
// The object lists of the slot's sessions, in session order.
std::vector<P11SessionObjects*> P11SlotObjectLists(const P11Slot& slot);
