// The slot table, session handles and the login states of a slot's sessions.

#include "p11/core/P11Slot.h"

#include <algorithm>
#include <new>

#include "p11/core/P11Library.h"
#include "p11/core/P11Lock.h"
#include "slot/library/SlotLibrary.h"

namespace {

// Slot id n has its record at index n - 1. The array never moves, so the slot pointer in each
// session stays good while records are reset and filled again.
P11Slot g_slots[kP11SlotRecordCount];

// An application that never calls C_Finalize may still call the module from exit handlers
// that run after this table is destroyed (OpenSSL's engine clean-up does): from then on the
// provider answers as not initialised.
struct SlotTableEnd {
    // g_slotTableEnd must stay declared after g_slots: statics are destroyed in reverse order, so
    // the flag drops before the records go.
    ~SlotTableEnd() { P11SetInitialised(false); }
} g_slotTableEnd;

// The classes overlap: a read-only user session is in both kUser and kReadOnly.
bool InState(const P11Session& s, P11StateClass cls) {
    switch (cls) {
        case P11StateClass::kSo:
            return s.state == CKS_RW_SO_FUNCTIONS;
        case P11StateClass::kUser:
            return s.state == CKS_RO_USER_FUNCTIONS || s.state == CKS_RW_USER_FUNCTIONS;
        case P11StateClass::kPublic:
            return s.state == CKS_RO_PUBLIC_SESSION || s.state == CKS_RW_PUBLIC_SESSION;
        case P11StateClass::kReadOnly:
            return s.state == CKS_RO_PUBLIC_SESSION || s.state == CKS_RO_USER_FUNCTIONS;
    }
    return false;
}

// One above the highest number; after the last number the first gap above the lowest session.
CK_RV NextSessionNumber(const P11Slot& slot, CK_ULONG* number) {
    const auto& sessions = slot.sessions;
    if (sessions.empty()) {
        *number = 1;
        return CKR_OK;
    }
    // The low 16 bits of a handle are the session's number. The list is sorted by handle, so the
    // last session has the highest.
    const CK_ULONG top = sessions.back()->handle & 0xFFFF;
    // 0xFFFE is the last number given: a top of 0xFFFD yields it, and a top of 0xFFFE goes on to
    // the search for a gap.
    if (top + 1 < 0xFFFF) {
        *number = top + 1;
        return CKR_OK;
    }
    // Neighbours are compared in order: with 1, 2, 5 and so on up to 0xFFFE, the step from 2 to 5
    // yields 3.
    for (size_t i = 0; i + 1 < sessions.size(); ++i) {
        const CK_ULONG k = sessions[i]->handle & 0xFFFF;
        if ((sessions[i + 1]->handle & 0xFFFF) != k + 1) {
            *number = k + 1;
            return CKR_OK;
        }
    }
    return CKR_SESSION_COUNT;
}

// Clearing the sessions destroys them, so pointers from P11FindSession end here. With open false,
// the next P11GetSlot reads the slot anew; until then id 0 makes P11LockDevice refuse the slot.
void ResetRecord(P11Slot* slot) {
    slot->id = 0;
    slot->loggedInUserType = 0;
    slot->soPin.Clear();
    slot->sessions.clear();
    slot->keyObjects.Clear();
    slot->listing.Clear();
    slot->event = kP11EventNone;
    slot->open = false;
    slot->tokenKnown = false;
}

}  // namespace

bool P11Session::Busy() const {
    if (find.active)
        return true;
    // The list holds pointers, so the operation contexts are looked at in place and not copied.
    for (const P11OpContext* op : {&ops.encrypt, &ops.decrypt, &ops.digest, &ops.sign, &ops.verify,
                                   &ops.signRecover, &ops.verifyRecover}) {
        if (op->active)
            return true;
    }
    return false;
}

// The index counts from 0 and is not checked here; the caller keeps it below kP11SlotRecordCount.
P11Slot& P11SlotRecord(size_t index) {
    return g_slots[index];
}

CK_RV P11GetSlot(CK_SLOT_ID slotId, P11Slot** slot) {
    if (slotId == 0 || slotId > kP11SlotCount)
        return CKR_SLOT_ID_INVALID;
    P11Slot& record = g_slots[slotId - 1];
    *slot = &record;
    // A slot whose flags cannot be read still returns CKR_OK, but its record stays closed with id
    // 0, and the next call tries again.
    if (!record.open) {
        uint32_t flags = 0;
        if (P11ReadSlotFlags(static_cast<uint32_t>(slotId), &flags).IsOk()) {
            record.id = slotId;
            record.open = true;
            record.event = kP11EventNone;
        }
    }
    return CKR_OK;
}

P11Rc P11ReadSlotFlags(uint32_t slotId, uint32_t* flags) {
    // Without the device lock: a token in use by another program is still there.
    BlkSlotInfoTag info{};
    const P11Rc rc = P11Rc::Slot(SlotCall_GetInfo(slotId, &info));
    *flags = rc.IsOk() ? info.flags : 0;
    return rc;
}

P11Rc P11CheckTokenPresent(CK_SLOT_ID slotId) {
    uint32_t flags = 0;
    const P11Rc rc = P11ReadSlotFlags(static_cast<uint32_t>(slotId), &flags);
    // A busy device is passed on as it is, because the token may well be there; other failures
    // count as no token.
    if (rc == P11Rc::Layer(KV_ERR_DEV_BUSY)) {
        return rc;
    }
    return P11Rc::Ck(rc.IsOk() && (flags & 1) != 0 ? CKR_OK : CKR_TOKEN_NOT_PRESENT);
}

// On a well-formed handle without a session, *slot is set although the call fails; on a malformed
// one it is left untouched. The session still belongs to the record, and the pointer ends when it
// is closed.
CK_RV P11FindSession(CK_SESSION_HANDLE handle, P11Session** session, P11Slot** slot) {
    *session = nullptr;
    if (!P11SessionHandleWellFormed(handle))
        return CKR_SESSION_HANDLE_INVALID;
    P11Slot& record = g_slots[P11SessionSlotIndex(handle)];
    if (slot != nullptr)
        *slot = &record;
    for (const auto& s : record.sessions) {
        if (s->handle == handle) {
            *session = s.get();
            return CKR_OK;
        }
    }
    return CKR_SESSION_HANDLE_INVALID;
}

bool P11SlotHasState(const P11Slot& slot, P11StateClass cls) {
    return std::any_of(slot.sessions.begin(), slot.sessions.end(),
                       [cls](const auto& s) { return InState(*s, cls); });
}

// The first session found in a user or SO state decides, so at most one of the two flags is set.
// This relies on P11SetLoginStates changing all sessions of a slot together. Without sessions,
// both stay false.
void P11SlotLoginStatus(const P11Slot& slot, bool* soLoggedIn, bool* userLoggedIn) {
    *soLoggedIn = false;
    *userLoggedIn = false;
    for (const auto& s : slot.sessions) {
        if (InState(*s, P11StateClass::kUser)) {
            *userLoggedIn = true;
            return;
        }
        if (InState(*s, P11StateClass::kSo)) {
            *soLoggedIn = true;
            return;
        }
    }
}

void P11SetLoginStates(P11Slot* slot, CK_ULONG kind, bool loggedIn) {
    // What a key object shows, and which objects the token shows at all, depend on who is
    // logged in.
    slot->keyObjects.Clear();
    slot->listing.Clear();
    for (auto& s : slot->sessions) {
        if (!loggedIn) {
            // Logout goes by the session's own ReadWrite(), not by its old state.
            s->state = s->ReadWrite() ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
        } else if (kind == 1) {
            if (s->state == CKS_RO_PUBLIC_SESSION)
                s->state = CKS_RO_USER_FUNCTIONS;
            else if (s->state == CKS_RW_PUBLIC_SESSION)
                s->state = CKS_RW_USER_FUNCTIONS;
        } else {
            // There is no read-only SO state, so every session becomes read-write here. The caller
            // must have ruled out read-only sessions before an SO login.
            s->state = CKS_RW_SO_FUNCTIONS;
        }
    }
}

void P11SessionCounts(const P11Slot& slot, CK_ULONG* sessions, CK_ULONG* rwSessions) {
    *sessions = slot.sessions.size();
    *rwSessions = static_cast<CK_ULONG>(
        std::count_if(slot.sessions.begin(), slot.sessions.end(), [](const auto& s) {
            return s->state == CKS_RW_PUBLIC_SESSION || s->state == CKS_RW_USER_FUNCTIONS ||
                   s->state == CKS_RW_SO_FUNCTIONS;
        }));
}

// A new session joins the login its slot already has. *handle is written and the list changed only
// once the checks and the allocation have succeeded.
CK_RV P11OpenSlotSession(P11Slot* slot, size_t slotIndex, CK_FLAGS flags, CK_VOID_PTR app,
                         CK_NOTIFY notify, CK_SESSION_HANDLE* handle) {
    const bool rw = (flags & CKF_RW_SESSION) != 0;
    // The other half of the SO rule: while the SO is logged in, no read-only session may be added.
    if (!rw && P11SlotHasState(*slot, P11StateClass::kSo))
        return CKR_SESSION_READ_WRITE_SO_EXISTS;
    bool so = false;
    bool user = false;
    P11SlotLoginStatus(*slot, &so, &user);
    CK_ULONG number = 0;
    const CK_RV rv = NextSessionNumber(*slot, &number);
    if (rv != CKR_OK)
        return rv;
    std::unique_ptr<P11Session> session(new (std::nothrow) P11Session);
    if (!session)
        return CKR_HOST_MEMORY;
    if (user)
        session->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
    else if (so)
        session->state = CKS_RW_SO_FUNCTIONS;
    else
        session->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    session->application = app;
    session->notify = notify;
    session->flags = flags;
    session->slot = slot;
    session->handle = P11MakeSessionHandle(slotIndex, number);
    // Taken now because the insertion below moves the session away and leaves this pointer null.
    const CK_SESSION_HANDLE made = session->handle;
    // Keeps the list sorted by handle, which NextSessionNumber needs. A number from a gap lands in
    // the middle: 3 goes between 2 and 5.
    auto at = std::upper_bound(
        slot->sessions.begin(), slot->sessions.end(), made,
        [](CK_SESSION_HANDLE h, const std::unique_ptr<P11Session>& s) { return h < s->handle; });
    slot->sessions.insert(at, std::move(session));
    *handle = made;
    return CKR_OK;
}

// Erasing destroys the session together with its session objects, so no pointer to it may be used
// afterwards. False means the slot has no such handle.
bool P11CloseSlotSession(P11Slot* slot, CK_SESSION_HANDLE handle) {
    auto& sessions = slot->sessions;
    auto it = std::find_if(sessions.begin(), sessions.end(),
                           [handle](const auto& s) { return s->handle == handle; });
    if (it == sessions.end())
        return false;
    sessions.erase(it);
    return true;
}

// Unlike ResetRecord, this leaves the id, the open mark, the SO PIN and the kept token objects in
// place.
void P11CloseAllSlotSessions(P11Slot* slot) {
    slot->sessions.clear();
}

void P11DropPrivateSessionObjects(P11Slot* slot) {
    for (auto& s : slot->sessions) s->objects.DropPrivate();
}

// The record is emptied, not freed, so P11Slot pointers remain usable and P11GetSlot can fill it
// again.
void P11DestroySlotRecord(P11Slot* slot) {
    ResetRecord(slot);
}

void P11DestroyAllSlotRecords() {
    for (P11Slot& slot : g_slots) ResetRecord(&slot);
}

// The lists are borrowed from the sessions, in handle order: closing a session leaves its pointer
// dangling, so the result must not outlive the entry's lock.
std::vector<P11SessionObjects*> P11SlotObjectLists(const P11Slot& slot) {
    std::vector<P11SessionObjects*> lists;
    lists.reserve(slot.sessions.size());
    for (const auto& s : slot.sessions) lists.push_back(&s->objects);
    return lists;
}
