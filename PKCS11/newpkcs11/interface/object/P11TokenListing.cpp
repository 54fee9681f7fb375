/*
 * Judges by class and privacy whether an object may be listed; an unreadable class means no.
 */
#include "p11/object/P11TokenListing.h"

bool P11IsListedClass(const P11AttrList& object) {
    P11ObjectKind kind;
    if (object.GetClass(&kind) != CKR_OK) {
        return false;
    }
    return kind.cls != CKO_SECRET_KEY && !(kind.cls == CKO_DATA && object.IsPrivate());
}
