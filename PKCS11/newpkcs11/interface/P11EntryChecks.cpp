// The runner of the entries' opening checks.

#include "p11/P11EntryChecks.h"

#include <algorithm>

#include "p11/mechanism/P11MechTable.h"

namespace {

// These checks read session_, which stays null until a kP11Session step has succeeded. Run refuses
// them before that, so a list in the wrong order fails with CKR_GENERAL_ERROR instead of following
// a null pointer. A new check that reads the session belongs here too.
bool NeedsSession(P11Check check) {
    switch (check) {
        case kP11ReadWrite:
        case kP11Idle:
        case kP11LoggedIn:
        case kP11SoSession:
        case kP11SoLogin:
        case kP11NotFinding:
        case kP11Finding:
            return true;
        default:
            return false;
    }
}

bool ReadWriteState(CK_STATE state) {
    return state == CKS_RW_PUBLIC_SESSION || state == CKS_RW_USER_FUNCTIONS ||
           state == CKS_RW_SO_FUNCTIONS;
}

// `bad` is the condition for failing, so the tests in Run are written as what must not hold.
P11Rc Fails(bool bad, CK_RV code) {
    return bad ? P11Rc::Ck(code) : P11Rc::Ok();
}

}  // namespace

P11EntryOpening::P11EntryOpening(const P11Check* checks, size_t count, P11Target target,
                                 std::initializer_list<P11Arg> args)
    : target_(target) {
    // A list that asks for more or fewer argument checks than the entry gives is the entry's
    // own mistake: refused whole, so that every call shows it, not only a failing one.
    if (static_cast<size_t>(std::count(checks, checks + count, kP11Argument)) != args.size()) {
        // reachedLock_ is still false here, so P11RunEntry returns this code unmapped.
        result_ = P11Rc::Ck(CKR_GENERAL_ERROR);
        return;
    }
    // Run advances this cursor through the reference. In kOpenSessionChecks the argument steps at
    // positions 0 and 2 take args 0 and 1; the count test above keeps the cursor from passing the
    // end.
    const P11Arg* nextArg = args.begin();
    for (size_t i = 0; i < count && result_.IsOk(); ++i) result_ = Run(checks[i], nextArg);
}

P11Rc P11EntryOpening::Run(P11Check check, const P11Arg*& nextArg) {
    // The session's own checks need the session found first.
    if (NeedsSession(check) && session_ == nullptr)
        return P11Rc::Ck(CKR_GENERAL_ERROR);
    switch (check) {
        case kP11Initialised:
            return Fails(!P11IsInitialised(), CKR_CRYPTOKI_NOT_INITIALIZED);
        case kP11Argument:
            return P11Rc::Ck((nextArg++)->Result());
        case kP11SessionHandle:
            return Fails(target_.session == 0, CKR_SESSION_HANDLE_INVALID);
        case kP11Mechanism:
            return Fails(target_.mechanism == nullptr ||
                             P11MechKnown(target_.mechanism->mechanism) != CKR_OK,
                         CKR_MECHANISM_INVALID);
        case kP11Lock:
        case kP11LockDevice:
            // Set before the attempt, so a lock that could not be had still counts as reached and
            // P11RunEntry maps its code.
            reachedLock_ = true;
            return lock_.Acquire(check == kP11LockDevice, target_.session);
        case kP11Session: {
            P11Session* session = nullptr;
            const P11Rc rv = P11Rc::Ck(P11FindSession(target_.session, &session));
            // Session and slot are set together, so an entry with a kP11Session step can use
            // Slot() without a kP11Slot step, as C_Logout does.
            if (rv.IsOk()) {
                session_ = session;
                slot_ = session->slot;
            }
            return rv;
        }
        case kP11Slot:
            return P11Rc::Ck(P11GetSlot(target_.slot, &slot_));
        case kP11TokenPresent:
            return P11CheckTokenPresent(target_.slot);
        case kP11ReadWrite:
            return Fails(!ReadWriteState(session_->state), CKR_SESSION_READ_ONLY);
        case kP11Idle:
            return Fails(session_->Busy(), CKR_FUNCTION_FAILED);
        case kP11LoggedIn:
            // Asks the slot, not this session's own state: a login counts for the whole slot.
            return Fails(P11SlotHasState(*session_->slot, P11StateClass::kPublic),
                         CKR_USER_NOT_LOGGED_IN);
        case kP11SoSession:
            return Fails(session_->state != CKS_RW_SO_FUNCTIONS, CKR_USER_NOT_LOGGED_IN);
        case kP11SoLogin:
            return Fails(session_->slot->loggedInUserType != CKU_SO, CKR_USER_TYPE_INVALID);
        case kP11NotFinding:
            return Fails(session_->find.active, CKR_OPERATION_ACTIVE);
        case kP11Finding:
            return Fails(!session_->find.active, CKR_OPERATION_NOT_INITIALIZED);
    }
    // Each enumerator returns above, so only a value outside the enum gets here. With no default
    // label, a compiler can warn when a new check has no case.
    return P11Rc::Ck(CKR_GENERAL_ERROR);
}

// The work has already run when its result arrives here, so the locks cover all of it and the
// mapping runs without them. Release is also called when the list had no lock step, as for
// C_Finalize, and must then do nothing.
CK_RV P11EntryOpening::Close(const char* name, CK_RV rv) {
    lock_.Release();
    return P11MapReturnCode(name, rv);
}

CK_RV P11EntryOpening::Close(const char* name, P11Rc rc) {
    lock_.Release();
    return P11MapReturnCode(name, rc);
}
