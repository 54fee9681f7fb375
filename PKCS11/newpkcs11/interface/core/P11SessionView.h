#pragma once
// What the object and operation layers see of a session for the length of one entry: its
// objects and those of its slot's other sessions, the token's object storage, the slot's kept
// key objects and listing of token objects, and the application's pointer. Built under the
// entry's locks; it must not outlive them.

#include <memory>

#include "p11/object/P11Object.h"
#include "p11/mechanism/P11OpClass.h"
#include "p11/core/P11Slot.h"
#include "p11/object/P11TokenObjectStore.h"

// How a view hands out what the slot keeps: after asking the token for changes (which takes the
// device), or as kept, for an entry that found with P11KeptServes that it holds.
enum class P11KeptUse { kCheckChanges, kAsKept };

// Whether an entry's lookup of `key` is served without the token: a session object, or a token
// object that the slot keeps (its key objects, its listing) while the token reports no change
// since this process last asked (SlotChangesSeen). Under the global mutex.
bool P11KeptServes(const P11Session& session, CK_OBJECT_HANDLE key);

class P11SessionView {
public:
    explicit P11SessionView(P11Session* session, P11KeptUse use = P11KeptUse::kCheckChanges);
    P11SessionView(const P11SessionView&) = delete;
    P11SessionView& operator=(const P11SessionView&) = delete;

    const P11ObjectScope& Scope() const { return scope_; }
    const P11OpSession& Op() const { return op_; }

private:
    // What the slot record keeps of the token (its key objects, its listing) as this entry may
    // use it: before the first is handed out, the changes the token reports reach the slot
    // record, which drops what they may alter.
    class SlotKept : public P11KeptObjects, public P11TokenListing {
    public:
        SlotKept(P11Slot* slot, bool checked) : slot_(slot), checked_(checked) {}
        P11KeptObject Find(CK_OBJECT_HANDLE handle) override;
        void Keep(CK_OBJECT_HANDLE handle, P11KeptObject object) override;
        const P11Listing* Listed() override;
        void KeepListing(P11Listing listing) override;
        void Forget() override;

    private:
        P11Slot& Checked();

        P11Slot* slot_;
        bool checked_;
    };

    std::unique_ptr<P11TokenObjectStore> store_;
    SlotKept kept_;
    P11ObjectScope scope_;
    P11OpSession op_;
};
