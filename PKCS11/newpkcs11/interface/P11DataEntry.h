#pragma once
// The shared run of the cryptographic data entries (C_Encrypt .. C_VerifyRecover, C_Digest*):
// the early checks, the locks (the device lock only for an operation that uses the token), the
// session, the call on the session's context of its kind, and the end of the operation when the
// call ended it. A failure before the work still ends the
// operation when the session resolves, so a broken call never leaves a half-used context.

#include <optional>

#include "p11/P11EntryChecks.h"
#include "p11/mechanism/P11OpDispatch.h"
#include "p11/core/P11SessionView.h"

// A data entry's input: a null pointer with length 0 is empty input like any other (clients
// hand over an empty message so); only a null pointer with a length is missing.
inline bool P11InputMissing(const CK_BYTE* data, CK_ULONG length) {
    return data == nullptr && length != 0;
}
// The input as the operations take it: never a null pointer, also when empty.
inline const CK_BYTE* P11Input(const CK_BYTE* data) {
    static const CK_BYTE kEmpty = 0;
    return data != nullptr ? data : &kEmpty;
}

struct P11DataEntry {
    const char* name;
    CK_SESSION_HANDLE session;
    P11OpContext P11OpContexts::*context;
    P11OpKind kind;
};

// One data entry's run, held for the entry's length. The constructor takes `early` (the result
// of the entry's checks before any lock, the initialised check among them, in the entry's own
// order: P11RunChecks of its list), the locks and the session; when Ready(), the entry makes its
// call on View() and Context(); End gives the entry's result. A run left without End (an exception)
// ends the operation as a failed call does, and releases the locks.
class P11DataEntryRun {
public:
    P11DataEntryRun(const P11DataEntry& entry, CK_RV early);
    P11DataEntryRun(const P11DataEntryRun&) = delete;
    P11DataEntryRun& operator=(const P11DataEntryRun&) = delete;
    ~P11DataEntryRun();

    bool Ready() const { return view_.has_value(); }
    P11SessionView& View() { return *view_; }
    P11OpContext* Context() const { return context_; }

    // After the call's result `rv`, which ended the operation when `ends`; without a call (not
    // Ready), the opening's failure, which ends the operation of a session found.
    CK_RV End(P11Rc rv = P11Rc::Ok(), bool ends = true);

private:
    void Finish(bool ends);

    const P11DataEntry entry_;
    bool initialised_;
    bool ended_ = false;
    P11Rc opening_;
    std::optional<P11EntryOpening> locks_;
    P11Session* session_ = nullptr;
    P11OpContext* context_ = nullptr;
    std::optional<P11SessionView> view_;
};

// The run with the call as `work(view, context, &ends)`, which says whether it ended the
// operation; inside the barrier.
template <typename Work>
CK_RV P11RunDataEntry(const P11DataEntry& entry, CK_RV early, Work&& work) {
    return P11Barrier([&]() -> CK_RV {
        P11DataEntryRun run(entry, early);
        if (!run.Ready())
            return run.End();
        bool ends = true;
        const P11Rc rv = work(run.View(), run.Context(), &ends);
        return run.End(rv, ends);
    });
}
