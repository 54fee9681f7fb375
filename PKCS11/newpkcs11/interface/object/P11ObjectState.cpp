/*
 * Maps a session state to what it may write and see, by plain comparison with no state of its own.
 */
#include "p11/object/P11ObjectState.h"

CK_RV P11CheckWriteState(CK_STATE state, bool tokenObject, bool privateObject) {
    // Comes before the read-only test, so a private token object in this state reports the missing
    // login.
    if (state == CKS_RO_PUBLIC_SESSION && privateObject) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    if ((state == CKS_RO_PUBLIC_SESSION || state == CKS_RO_USER_FUNCTIONS) && tokenObject) {
        return CKR_SESSION_READ_ONLY;
    }
    if ((state == CKS_RW_PUBLIC_SESSION || state == CKS_RW_SO_FUNCTIONS) && privateObject) {
        return CKR_USER_NOT_LOGGED_IN;
    }
    return CKR_OK;
}

bool P11StateSeesPrivate(CK_STATE state) {
    return state == CKS_RO_USER_FUNCTIONS || state == CKS_RW_USER_FUNCTIONS;
}
