#include "p11/P11DataEntry.h"

namespace {

// The device lock comes later, and only for an operation that uses the token.
constexpr P11Check kRunChecks[] = {kP11Lock, kP11Session};

}  // namespace

P11DataEntryRun::P11DataEntryRun(const P11DataEntry& entry, CK_RV early)
    : entry_(entry), initialised_(P11IsInitialised()), opening_(P11Rc::Ck(early)) {
    if (!initialised_) {
        if (opening_.IsOk())
            opening_ = P11Rc::Ck(CKR_CRYPTOKI_NOT_INITIALIZED);
        return;
    }
    const P11EntryOpening& locks = locks_.emplace(kRunChecks, P11OnSession(entry_.session));
    if (opening_.IsOk())
        opening_ = locks.Result();
    session_ = locks.Session();
    if (session_ == nullptr)
        return;
    context_ = &(session_->ops.*(entry_.context));
    // Work computed on the host leaves the token to other processes for however long it runs; a
    // device lock that fails ends the call as it did before the session was found.
    if (P11OpNeedsToken(*context_, entry_.kind)) {
        const P11Rc device = locks_->AddDevice();
        if (!device.IsOk()) {
            if (opening_.IsOk())
                opening_ = device;
            session_ = nullptr;
            return;
        }
    }
    if (opening_.IsOk())
        view_.emplace(session_);
}

CK_RV P11DataEntryRun::End(P11Rc rv, bool ends) {
    // Uninitialised, the entry fails with a check of its own, unmapped.
    if (!initialised_)
        return opening_.value();
    if (session_ == nullptr)
        return P11MapReturnCode(entry_.name, opening_);
    if (!view_) {
        rv = opening_;
        ends = true;
    }
    // The view reads the session's objects and the token's store: gone before the locks are.
    view_.reset();
    if (ends)
        P11OpRelease(context_, entry_.kind);
    locks_->Release();
    return P11MapReturnCode(entry_.name, rv);
}
