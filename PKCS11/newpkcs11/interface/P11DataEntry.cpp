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
    // Work computed on the host leaves the token to other processes for however long it runs. A
    // token that cannot be had (busy, gone) fails the call like any other failure of it: the
    // operation ends, or the application could never start another one in this session.
    if (opening_.IsOk() && P11OpNeedsToken(*context_, entry_.kind))
        opening_ = locks_->AddDevice();
    if (opening_.IsOk())
        view_.emplace(session_);
}

P11DataEntryRun::~P11DataEntryRun() {
    // Left by an exception: the call failed all the same, and its operation ends as after any
    // other failure.
    if (!ended_)
        Finish(true);
}

CK_RV P11DataEntryRun::End(P11Rc rv, bool ends) {
    // Uninitialised, the entry fails with a check of its own, unmapped.
    if (!initialised_) {
        ended_ = true;
        return opening_.value();
    }
    if (!view_) {
        rv = opening_;
        ends = true;
    }
    Finish(ends);
    return P11MapReturnCode(entry_.name, rv);
}

void P11DataEntryRun::Finish(bool ends) {
    ended_ = true;
    // The view reads the session's objects and the token's store: gone before the locks are.
    view_.reset();
    if (ends && context_ != nullptr)
        P11OpRelease(context_, entry_.kind);
    if (locks_)
        locks_->Release();
}
