#pragma once
// Which objects a session in a given state may create, change or destroy.

#include "p11/types/KvP11Types.h"

// CKR_USER_NOT_LOGGED_IN for a private object without the user logged in, CKR_SESSION_READ_ONLY
// for a token object in a read-only session, CKR_OK otherwise.
CK_RV P11CheckWriteState(CK_STATE state, bool tokenObject, bool privateObject);
// Whether private objects are visible to a session in this state.
bool P11StateSeesPrivate(CK_STATE state);
