// One entry's view of a session.

#include "p11/core/P11SessionView.h"

#include <algorithm>

#include "p11/token/P11TokenObjects.h"
#include "slot/library/SlotLibrary.h"

// A listing entry counts only when it carries its object; one with a null object leaves the key to
// be found among keyObjects.
bool P11KeptServes(const P11Session& session, CK_OBJECT_HANDLE key) {
    if (P11IsSessionObjectHandle(key)) {
        return true;
    }
    const P11Slot& slot = *session.slot;
    const P11Listing* listing = slot.listing.Find();
    const bool listed =
        listing != nullptr &&
        std::any_of(listing->begin(), listing->end(), [key](const P11ListedObject& o) {
            return o.handle == key && o.object != nullptr;
        });
    // The slot's own memory is searched first, so SlotChangesSeen is asked only about a key found
    // there. Both must hold, since a kept object may be out of date once the token has changed.
    return (listed || slot.keyObjects.Find(key) != nullptr) &&
           SlotChangesSeen(static_cast<uint32_t>(slot.id));
}

// kAsKept starts kept_ as already checked, so its lookups never ask the token. scope_ and op_
// point into this same object, which is why a view cannot be copied.
P11SessionView::P11SessionView(P11Session* session, P11KeptUse use)
    : store_(P11OpenTokenStore(static_cast<uint32_t>(session->slot->id))),
      kept_(session->slot, use == P11KeptUse::kAsKept) {
    scope_.state = session->state;
    scope_.session = &session->objects;
    scope_.slotSessions = P11SlotObjectLists(*session->slot);
    scope_.token = store_.get();
    scope_.kept = &kept_;
    scope_.listing = &kept_;
    op_.application = session->application;
    op_.slotId = session->slot->id;
    op_.objects = &scope_;
}

P11Slot& P11SessionView::SlotKept::Checked() {
    if (!checked_) {
        // The slot layer hands the change bits it collected to the device-event callback, which
        // clears what the slot record keeps; a token that cannot be asked keeps nothing.
        if (SlotCall_GetEvent(static_cast<uint32_t>(slot_->id), nullptr) != 0) {
            slot_->keyObjects.Clear();
            slot_->listing.Clear();
        }
        // Set after a failed call too: a view asks at most once, and what it keeps after that is
        // not cleared by its own next lookup.
        checked_ = true;
    }
    return *slot_;
}

P11KeptObject P11SessionView::SlotKept::Find(CK_OBJECT_HANDLE handle) {
    return Checked().keyObjects.Find(handle);
}

// Goes to the record directly, without asking for changes first.
void P11SessionView::SlotKept::Keep(CK_OBJECT_HANDLE handle, P11KeptObject object) {
    slot_->keyObjects.Keep(handle, std::move(object));
}

const P11Listing* P11SessionView::SlotKept::Listed() {
    return Checked().listing.Find();
}

void P11SessionView::SlotKept::KeepListing(P11Listing listing) {
    slot_->listing.Keep(std::move(listing));
}

void P11SessionView::SlotKept::Forget() {
    slot_->keyObjects.Clear();
    slot_->listing.Clear();
}
