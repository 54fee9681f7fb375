#pragma once
// Rights of GM/T 0016 (0 nobody, 1 the administrator, 0x10 the user, 0xFF anyone) proven on the
// card with the PINs this process verified: no connection outlives a call, so each call that
// needs a right presents the cached PIN again. The application DF, or a container DF of it,
// must be the current DF.

#include <cstdint>

#include "skf2/skf/frame/Skf2Call.h"

bool Skf2RightsValid(ULONG rights);

// The application's cached user PIN presented again: SAR_USER_NOT_LOGGED_IN without one,
// SAR_PIN_INCORRECT when the card refuses it (no retry count is reported).
ULONG Skf2ProveUser(CSkf2Token& token, const ZQ_SKF_HANDLE& h);

// The right proven: the user's or the administrator's cached PIN presented (codes as above);
// SAR_FAIL where nobody has the right.
ULONG Skf2ProveRights(CSkf2Token& token, const ZQ_SKF_HANDLE& h, ULONG rights);
