// One entry's view of a session.

#include "P11SessionView.h"

#include "P11TokenObjects.h"

P11SessionView::P11SessionView(P11Session* session)
    : store_(P11OpenTokenStore(static_cast<uint32_t>(session->slot->id))) {
    scope_.state = session->state;
    scope_.session = &session->objects;
    scope_.slotSessions = P11SlotObjectLists(*session->slot);
    scope_.token = store_.get();
    op_.application = session->application;
    op_.slotId = session->slot->id;
    op_.objects = &scope_;
}
