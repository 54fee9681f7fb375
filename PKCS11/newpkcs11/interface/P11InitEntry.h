#pragma once
// The operation initialisation entries (C_EncryptInit .. C_VerifyRecoverInit, C_DigestInit):
// checks, locks, the mechanism check, and the start of the session's context of the entry's
// kind. A failed start leaves the context as it was.

#include "p11/P11DataEntry.h"

// The checks C_EncryptInit, C_SignInit, C_SignRecoverInit, C_VerifyInit and
// C_VerifyRecoverInit share: not initialised, no session, no key (CKR_KEY_HANDLE_INVALID with a
// mechanism, else CKR_MECHANISM_INVALID).
CK_RV P11KeyedInitChecks(CK_SESSION_HANDLE session, const CK_MECHANISM* mechanism,
                         CK_OBJECT_HANDLE key);

struct P11InitOptions {
    bool recover = false;  // C_SignRecoverInit, C_VerifyRecoverInit
    // C_SignInit: a token kept busy by another process's operation is waited for (bounded).
    bool waitWhileBusy = false;
};

CK_RV P11RunInitEntry(const P11DataEntry& entry, CK_RV early, const CK_MECHANISM* mechanism,
                      CK_OBJECT_HANDLE key, P11InitOptions options);
