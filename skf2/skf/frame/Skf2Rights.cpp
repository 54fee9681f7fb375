/*
 * Turns a right into a PIN check on the card, using the cached user or administrator PIN. Without
 * a cached PIN the card is not asked.
 */
#include "skf2/skf/frame/Skf2Rights.h"

#include "skf2/skf/frame/Skf2DevAuth.h"
#include "skf2/card/Skf2Pin.h"

bool Skf2RightsValid(ULONG rights) {
    return rights == SECURE_NEVER_ACCOUNT || rights == SECURE_ADM_ACCOUNT ||
           rights == SECURE_USER_ACCOUNT || rights == SECURE_ANYONE_ACCOUNT;
}

ULONG Skf2ProveUser(CSkf2Token& token, const ZQ_SKF_HANDLE& h) {
    const char* pin = Skf2CachedPin(h, false);
    if (pin == nullptr) {
        return SAR_USER_NOT_LOGGED_IN;
    }
    // The card's count is received here and dropped.
    int tries = 0;
    return ZQ_VerifyUserPwd(token.get(), pin, &tries) == 0 ? SAR_OK : SAR_PIN_INCORRECT;
}

ULONG Skf2ProveRights(CSkf2Token& token, const ZQ_SKF_HANDLE& h, ULONG rights) {
    if (rights == SECURE_ANYONE_ACCOUNT) {
        return SAR_OK;
    }
    if (rights == SECURE_USER_ACCOUNT) {
        return Skf2ProveUser(token, h);
    }
    // SECURE_NEVER_ACCOUNT and unknown values both end here, before a PIN is looked up.
    if (rights != SECURE_ADM_ACCOUNT) {
        return SAR_FAIL;
    }
    const char* pin = Skf2CachedPin(h, true);
    if (pin == nullptr) {
        return SAR_USER_NOT_LOGGED_IN;
    }
    int tries = 0;
    return ZQ_VerifySoPwd(token.get(), pin, &tries) == 0 ? SAR_OK : SAR_PIN_INCORRECT;
}
