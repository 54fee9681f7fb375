// C_Login, C_Logout, C_InitPIN and C_SetPIN.

#include <vector>

#include "platform/base/KvMem.h"
#include "p11/P11EntryChecks.h"
#include "p11/core/P11Login.h"
#include "slot/pin/SlotPin.h"

namespace {

// A login of `kind` is refused while the slot's state says someone is (or another role is)
// logged in, or, for the SO, while a read-only session is open.
CK_RV CheckLoginAllowed(const P11Slot& slot, uint32_t kind) {
    // Both states belong to the slot, so a login made through one session also decides about a
    // login through another.
    const bool user = P11SlotHasState(slot, P11StateClass::kUser);
    const bool so = P11SlotHasState(slot, P11StateClass::kSo);
    // Which code comes back depends on who asks: with the user logged in, a second user login gets
    // CKR_USER_ALREADY_LOGGED_IN and an SO login gets CKR_USER_ANOTHER_ALREADY_LOGGED_IN. Any kind
    // other than kP11LoginUser follows the SO's rules below.
    if (kind == kP11LoginUser) {
        if (user)
            return CKR_USER_ALREADY_LOGGED_IN;
        if (so)
            return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
        return CKR_OK;
    }
    if (user)
        return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
    if (so)
        return CKR_USER_ALREADY_LOGGED_IN;
    if (P11SlotHasState(slot, P11StateClass::kReadOnly))
        return CKR_SESSION_READ_ONLY_EXISTS;
    return CKR_OK;
}

// Runs under the global mutex taken by C_Login. The slot's record changes only after the token has
// accepted the PIN, so a failed login leaves the earlier state in place.
P11Rc Login(P11Session* session, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    P11Slot* slot = session->slot;
    const uint32_t slotId = static_cast<uint32_t>(slot->id);
    uint32_t kind = static_cast<uint32_t>(userType);
    // CKU_SO (0) and CKU_USER (1) serve as their own kind. A larger type is looked up, and the
    // lookup replaces `kind`; the name of the application is not needed here, hence the null
    // pointers.
    if (userType > 1) {
        const P11Rc rc = P11UserTypeToApp(slotId, userType, &kind, nullptr, nullptr);
        if (!rc.IsOk())
            return rc;
    }
    if (session->Busy())
        return P11Rc::Ck(CKR_FUNCTION_FAILED);
    P11Rc rc = P11Rc::Ck(CheckLoginAllowed(*slot, kind));
    // A login refused by the state checks never gets as far as handing the PIN to P11TokenLogin.
    if (rc.IsOk())
        rc = P11TokenLogin(slotId, pin, length, userType);
    if (rc.IsOk()) {
        // Keeps the type the caller gave, not `kind`: LoggedInApp later looks up the application
        // from it.
        slot->loggedInUserType = userType;
        P11SetLoginStates(slot, kind, true);
        // C_InitPIN receives only the new user PIN and reads the SO's from this store. It is
        // cleared at logout and when the slot's last session closes.
        if (userType == CKU_SO)
            slot->soPin.Store(slotId, pin, length);
    }
    return rc;
}

// The slot layer's handle of the application the slot's login went to.
P11Rc LoggedInApp(const P11Slot& slot, uint32_t* app) {
    // `kind` is only there to receive a value and is not used; the name is what opens the
    // application.
    uint32_t kind = 0;
    char name[kP11AppNameSize] = {};
    uint32_t length = sizeof(name);
    const uint32_t slotId = static_cast<uint32_t>(slot.id);
    const P11Rc rc = P11UserTypeToApp(slotId, slot.loggedInUserType, &kind, name, &length);
    return !rc.IsOk() ? rc : P11OpenApp(slotId, name, app);
}

}  // namespace

// Length before pointer: a null PIN with a length over the maximum gives CKR_PIN_INVALID, not
// CKR_ARGUMENTS_BAD. A null PIN of length 0 passes both checks and goes on to Login.
constexpr P11Check kLoginChecks[] = {kP11Initialised, kP11Argument, kP11Argument, kP11Lock,
                                     kP11Session};

extern "C" KV_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType,
                                   CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    return P11RunEntry("C_Login", kLoginChecks, P11OnSession(hSession),
                       {P11Arg(ulPinLen > kP11MaxPinLength, CKR_PIN_INVALID),
                        P11Arg(pPin == nullptr && ulPinLen != 0, CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) {
                           P11Session* session = open.Session();
                           return P11PinResult(session, Login(session, userType, pPin, ulPinLen));
                       });
}

constexpr P11Check kLogoutChecks[] = {kP11Initialised, kP11LockDevice, kP11Session, kP11Idle,
                                      kP11LoggedIn};

extern "C" KV_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    return P11RunEntry("C_Logout", kLogoutChecks, P11OnSession(hSession), {},
                       [](P11EntryOpening& open) {
                           // The token forgets the login as well, so a later session of this
                           // application does not find the PIN's rights still granted, nor the
                           // PIN still cached.
                           P11Slot* slot = open.Slot();
                           uint32_t app = 0;
                           // A failure here does not stop the logout: the slot's own login state
                           // is dropped in any case and the result is CKR_OK. The lookup reads
                           // loggedInUserType, so it comes before that state is changed.
                           if (LoggedInApp(*slot, &app).IsOk())
                               SlotCall_ClearSecureState(app);
                           slot->soPin.Clear();
                           P11SetLoginStates(slot, 0, false);
                           // Private session objects may be used only while logged in, so they end
                           // with the login.
                           P11DropPrivateSessionObjects(slot);
                           return CKR_OK;
                       });
}

// Two checks for the SO: the session's state must be the read/write SO one, and the slot's login
// must be of type CKU_SO, as the stored SO PIN is used below. An empty new PIN is refused, unlike
// in C_SetPIN.
constexpr P11Check kInitPinChecks[] = {kP11Argument, kP11Initialised, kP11LockDevice,
                                       kP11Session,  kP11SoSession,   kP11SoLogin};

extern "C" KV_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin,
                                     CK_ULONG ulPinLen) {
    return P11RunEntry("C_InitPIN", kInitPinChecks, P11OnSession(hSession),
                       {P11Arg(pPin == nullptr || ulPinLen == 0 || ulPinLen > kP11MaxPinLength,
                               CKR_ARGUMENTS_BAD)},
                       [&](P11EntryOpening& open) {
                           P11Session* session = open.Session();
                           uint8_t soPin[64];
                           // Goes in as the size of the buffer and is then used as the length of
                           // the PIN read.
                           size_t soLength = sizeof(soPin);
                           P11Rc rc = session->slot->soPin.Read(soPin, &soLength);
                           if (rc.IsOk())
                               rc = P11InitUserPin(static_cast<uint32_t>(session->slot->id), soPin,
                                                   soLength, pPin, ulPinLen);
                           // Also reached when Read or the PIN change failed. A plain memset could
                           // be optimised away, since the buffer is not read again.
                           KvMemSafeClear(soPin, sizeof(soPin));
                           return P11PinResult(session, rc);
                       });
}

// Without PINs a person types them into the dialog: the device stays free meanwhile, for this
// and every other process (the change takes the device lock itself). The PIN arguments are
// checked only once the session is known to be writable.
constexpr P11Check kSetPinChecks[] = {kP11Initialised, kP11LockDevice, kP11Session, kP11ReadWrite,
                                      kP11Argument};
// Differs from kSetPinChecks only in the lock step. Both lists must keep the same number of
// checks: C_SetPIN chooses between them with one conditional expression, and P11RunEntry takes the
// array's length from its type.
constexpr P11Check kSetPinByDialogChecks[] = {kP11Initialised, kP11Lock, kP11Session, kP11ReadWrite,
                                              kP11Argument};

extern "C" KV_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin,
                                    CK_ULONG ulOldLen, CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
    // Only the lengths decide. An old length of 0 with a new length of 6 is not the dialog case
    // and takes the device lock from the start.
    const bool throughDialog = ulOldLen == 0 && ulNewLen == 0;
    return P11RunEntry(
        "C_SetPIN", throughDialog ? kSetPinByDialogChecks : kSetPinChecks, P11OnSession(hSession),
        {P11Arg(ulOldLen > kP11MaxPinLength || ulNewLen > kP11MaxPinLength ||
                    (pOldPin == nullptr && ulOldLen != 0) || (pNewPin == nullptr && ulNewLen != 0),
                CKR_ARGUMENTS_BAD)},
        [&](P11EntryOpening& open) {
            P11Session* session = open.Session();
            // kP11ReadWrite has left three states. In a public session nobody is logged in, so the
            // user's PIN is meant; in the other two it is the PIN of whoever logged in, so after
            // an SO login the SO's.
            const CK_USER_TYPE userType = session->state == CKS_RW_PUBLIC_SESSION
                                              ? CKU_USER
                                              : session->slot->loggedInUserType;
            return P11PinResult(
                session, P11TokenSetPin(static_cast<uint32_t>(session->slot->id), userType, pOldPin,
                                        ulOldLen, pNewPin, ulNewLen));
        });
}
