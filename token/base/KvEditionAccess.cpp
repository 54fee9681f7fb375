// What the layers ask of the edition profile: the profile through its hook, switches and PIN
// checks.

#include <cstring>

#include "platform/base/KvMem.h"
#include "gmt0016/gmt0016.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"

namespace {

constexpr uint32_t kPinTypeAdmin = 0;
constexpr uint32_t kPinTypeUser = 1;

}  // namespace

// Clears *profile before the call, so a filler that answers KV_OK without setting it is caught
// here and callers may dereference the record after KV_OK.
uint32_t KvEdProfileFromHook(KvEditionProfile** profile) {
    if (KvProfileHooks.slots.getEditionProfile == nullptr) {
        return KV_ERR_NO_HOOK;
    }
    *profile = nullptr;
    uint32_t rc = KvProfileHooks.slots.getEditionProfile(profile);
    if (rc == KV_OK && *profile == nullptr) {
        return KV_ERR_INVALID_DATA;
    }
    return rc;
}

// *out is written on success alone; a failed hook leaves it as it was.
uint32_t KvEdGetProfileSwitch(const void* /*unused*/, uint32_t kind, uint32_t* out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvEdProfileFromHook(&profile);
    if (rc != KV_OK) {
        return rc;
    }
    *out = kind == 1 ? profile->pinCacheMode : 0;
    return KV_OK;
}

bool KvEdPinRange(const KvEditionProfile* profile, uint32_t pinType, uint32_t* min, uint32_t* max) {
    if (pinType == kPinTypeUser) {
        *min = profile->userPinMin;
        *max = profile->userPinMax;
        return true;
    }
    if (pinType == kPinTypeAdmin) {
        *min = profile->adminPinMin;
        *max = profile->adminPinMax;
        return true;
    }
    return false;
}

// Asks KvGetEditionProfile directly, not through the hook. A profile that fails to build is
// reported ahead of a missing PIN, and both length limits are inclusive and counted in bytes.
uint32_t KvEdCheckPinLength(uint32_t pinType, const char* pin) {
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvGetEditionProfile(&profile);
    if (rc != KV_OK) {
        return rc;
    }
    if (pin == nullptr) {
        return SAR_PIN_INVALID;
    }
    uint32_t min = 0;
    uint32_t max = 0;
    if (!KvEdPinRange(profile, pinType, &min, &max)) {
        return SAR_USER_TYPE_INVALID;
    }
    const size_t length = std::strlen(pin);
    return length < min || length > max ? SAR_PIN_LEN_RANGE : KV_OK;
}

// Bytes 02 03 31 32 33 04 ... hold two entries: the first length is at 1, its PIN at 2 to 4, the
// next length at 5. A missing profile or a malformed list answers false, the same as no match.
bool KvEdIsInitialPin(const char* pin, uint32_t length) {
    if (pin == nullptr || length > KV_ED_PIN_MAX) {
        return false;
    }
    KvEditionProfile* profile = nullptr;
    if (KvEdProfileFromHook(&profile) != KV_OK) {
        return false;
    }
    // A count byte, then {length byte, PIN bytes} per known initial PIN.
    const uint8_t* stored = profile->initialPin;
    const uint32_t total =
        profile->initialPinLen < KV_ED_PIN_MAX ? profile->initialPinLen : KV_ED_PIN_MAX;
    if (total == 0) {
        return false;
    }
    uint32_t pos = 1;
    for (uint32_t i = 0; i < stored[0] && pos < total; ++i) {
        const uint32_t entryLen = stored[pos++];
        // pos is past the length byte but at most total, so the subtraction cannot wrap. An entry
        // that claims more bytes than remain ends the search.
        if (entryLen > total - pos) {
            return false;
        }
        if (entryLen == length && KvMemEqualConst(stored + pos, pin, length)) {
            return true;
        }
        pos += entryLen;
    }
    return false;
}
