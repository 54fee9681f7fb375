// One entry's view of a session.

#include "P11SessionView.h"

#include "P11TokenObjects.h"
#include "slot/library/SlotLibrary.h"

P11SessionView::P11SessionView(P11Session* session)
    : store_(P11OpenTokenStore(static_cast<uint32_t>(session->slot->id))), keys_(session->slot) {
    scope_.state = session->state;
    scope_.session = &session->objects;
    scope_.slotSessions = P11SlotObjectLists(*session->slot);
    scope_.token = store_.get();
    scope_.kept = &keys_;
    op_.application = session->application;
    op_.slotId = session->slot->id;
    op_.objects = &scope_;
}

P11KeptObject P11SessionView::SlotKeys::Find(CK_OBJECT_HANDLE handle) {
    if (!checked_) {
        // The slot layer hands the change bits it collected to the device-event callback, which
        // clears the slot's kept objects; a token that cannot be asked keeps nothing.
        if (SlotCall_GetEvent(static_cast<uint32_t>(slot_->id), nullptr) != 0)
            slot_->keyObjects.Clear();
        checked_ = true;
    }
    return slot_->keyObjects.Find(handle);
}

void P11SessionView::SlotKeys::Keep(CK_OBJECT_HANDLE handle, P11KeptObject object) {
    slot_->keyObjects.Keep(handle, std::move(object));
}
