#pragma once
// The opening checks of the C_* entries, as data. Each entry lists its checks in the order in
// which they fail (a constexpr array of P11Check beside the entry); P11EntryOpening runs such a
// list, stops at the first failure and keeps what the list took and found: the locks (released
// when the opening goes), the session, the slot.
//
// Entries differ in where their argument checks sit around the initialised check and the locks
// (some check an argument only after finding the slot); the lists keep those differences.
//
// Contract: a kP11Argument step takes the entry's next P11Arg, in order; a list whose
// kP11Argument steps do not match the P11Args given fails with CKR_GENERAL_ERROR before any step
// runs. A failure before any lock step is the entry's result as it stands; from the first lock
// step on, the entry maps its result (P11MapReturnCode) after releasing the locks.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

#include "p11/P11Entry.h"
#include "p11/types/P11Rc.h"

enum P11Check : uint8_t {
    kP11Initialised,    // library not initialised: CKR_CRYPTOKI_NOT_INITIALIZED
    kP11Argument,       // the entry's next argument check, with its own code
    kP11SessionHandle,  // session handle 0: CKR_SESSION_HANDLE_INVALID
    kP11Mechanism,      // no mechanism, or one not offered: CKR_MECHANISM_INVALID
    kP11Lock,           // the global mutex (waits; never fails)
    kP11LockDevice,     // the global mutex and the device lock of the session's slot
    kP11Session,        // the session of the handle: CKR_SESSION_HANDLE_INVALID
    kP11Slot,           // the slot's record: CKR_SLOT_ID_INVALID
    kP11TokenPresent,   // no token in the slot: CKR_TOKEN_NOT_PRESENT
    kP11ReadWrite,      // a read-only session: CKR_SESSION_READ_ONLY
    kP11Idle,           // a search or an operation running in the session: CKR_FUNCTION_FAILED
    kP11LoggedIn,       // nobody logged in on the session's slot: CKR_USER_NOT_LOGGED_IN
    kP11SoSession,      // not a read/write SO session: CKR_USER_NOT_LOGGED_IN
    kP11SoLogin,        // the slot's login is not the SO's: CKR_USER_TYPE_INVALID
    kP11NotFinding,     // an object search running in the session: CKR_OPERATION_ACTIVE
    kP11Finding,        // no object search running in the session: CKR_OPERATION_NOT_INITIALIZED
};

// One argument check of an entry: a condition known at the call (`bad` fails with `code`), or
// a check that reads what an earlier check vouched for, run only when the list reaches it (held
// by reference: a lambda written in the entry's call lives long enough).
class P11Arg {
public:
    P11Arg(bool bad, CK_RV code) : result_(bad ? code : CKR_OK) {}
    template <typename Check,
              typename = std::enable_if_t<std::is_invocable_r_v<CK_RV, const Check&>>>
    P11Arg(const Check& check)  // NOLINT(google-explicit-constructor): reads as a list item
        : check_(&check),
          run_([](const void* c) -> CK_RV { return (*static_cast<const Check*>(c))(); }) {}

    CK_RV Result() const { return run_ != nullptr ? run_(check_) : result_; }

private:
    CK_RV result_ = CKR_OK;
    const void* check_ = nullptr;
    CK_RV (*run_)(const void*) = nullptr;
};

// What the checks look at: the session handle, the slot id, the mechanism.
struct P11Target {
    CK_SESSION_HANDLE session = 0;
    CK_SLOT_ID slot = 0;
    const CK_MECHANISM* mechanism = nullptr;
};

inline P11Target P11OnLibrary() {
    return {};
}
inline P11Target P11OnSession(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism = nullptr) {
    return {session, 0, mechanism};
}
inline P11Target P11OnSlot(CK_SLOT_ID slot) {
    return {0, slot, nullptr};
}

class P11EntryOpening {
public:
    template <size_t N>
    P11EntryOpening(const P11Check (&checks)[N], P11Target target,
                    std::initializer_list<P11Arg> args = {})
        : P11EntryOpening(checks, N, target, args) {}
    P11EntryOpening(const P11Check* checks, size_t count, P11Target target,
                    std::initializer_list<P11Arg> args);
    P11EntryOpening(const P11EntryOpening&) = delete;
    P11EntryOpening& operator=(const P11EntryOpening&) = delete;

    bool Passed() const { return result_.IsOk(); }
    // CKR_OK, or the first failing check's code: a lock step's keeps its family.
    P11Rc Result() const { return result_; }
    // The first failing check's code before any lock step, which is always one of the checks'
    // own CK_RVs.
    CK_RV EarlyResult() const { return result_.value(); }
    // Whether the list reached a lock step (whether or not the lock was taken).
    bool ReachedLock() const { return reachedLock_; }
    P11Session* Session() const { return session_; }
    // The slot of kSlot, or the slot of the session found.
    P11Slot* Slot() const { return slot_; }

    // Adds the device lock to the global mutex once the entry knows it needs the token.
    P11Rc AddDevice() { return lock_.AddDevice(); }
    void Release() { lock_.Release(); }
    // The entry's end: the locks released, then `rv` mapped with the entry's name (a P11Rc by
    // its family).
    CK_RV Close(const char* name, CK_RV rv);
    CK_RV Close(const char* name, P11Rc rc);

private:
    P11Rc Run(P11Check check, const P11Arg*& nextArg);

    P11Target target_;
    P11Rc result_ = P11Rc::Ok();
    bool reachedLock_ = false;
    P11EntryLock lock_;
    P11Session* session_ = nullptr;
    P11Slot* slot_ = nullptr;
};

// The result of a list that takes no lock (the checks an entry makes before its own run).
template <size_t N>
CK_RV P11RunChecks(const P11Check (&checks)[N], P11Target target,
                   std::initializer_list<P11Arg> args = {}) {
    return P11EntryOpening(checks, target, args).EarlyResult();
}

// An entry inside the barrier: its checks, then, when they pass, `work(opening)`; the result
// (a CK_RV or a P11Rc) is mapped as the contract above says.
template <size_t N, typename Work>
CK_RV P11RunEntry(const char* name, const P11Check (&checks)[N], P11Target target,
                  std::initializer_list<P11Arg> args, Work&& work) {
    return P11Barrier([&]() -> CK_RV {
        P11EntryOpening opening(checks, target, args);
        if (!opening.Passed() && !opening.ReachedLock())
            return opening.EarlyResult();
        if (!opening.Passed())
            return opening.Close(name, opening.Result());
        return opening.Close(name, work(opening));
    });
}
