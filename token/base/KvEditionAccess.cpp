// What the layers ask of the edition profile: PIN policies, switches and PIN checks.

#include <cstring>

#include "KvEditionProfile.h"
#include "KvHooks.h"
#include "KvMem.h"
#include "KvSlotServices.h"

namespace {

constexpr uint32_t kPinTypeAdmin = 0;
constexpr uint32_t kPinTypeUser = 1;
constexpr uint32_t kLastOperation = 8;

uint32_t ProfileFromHook(KvEditionProfile** profile) {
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

uint32_t ReadU32(const uint8_t* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void WriteU32(uint8_t* bytes, uint32_t word) {
    std::memcpy(bytes, &word, sizeof word);
}

// Where each operation's policy comes from. Operations 0 and 7 are fixed apart from this table.
struct PolicyRow {
    uint8_t triple;
    bool raised;  // a value of 0 becomes 1 once the token's shared cache is built
};
constexpr PolicyRow kPolicyRows[kLastOperation + 1] = {
    {3, false}, {1, true}, {2, false}, {3, false}, {4, false},
    {5, true},  {0, true}, {0, false}, {6, false},
};

void Put(uint32_t* out, uint32_t value) {
    if (out != nullptr) {
        *out = value;
    }
}

}  // namespace

uint32_t KvEdGetOpPolicy(uint32_t slot, uint32_t operation, uint32_t* value, uint32_t* flag,
                         uint32_t* third) {
    KvEditionProfile* profile = nullptr;
    if (ProfileFromHook(&profile) != KV_OK) {
        return KV_OK;
    }
    alignas(8) uint8_t info[KV_TOKEN_INFO_SIZE] = {};
    WriteU32(info, KV_TOKEN_INFO_SIZE);
    WriteU32(info + 4, KV_TOKEN_INFO_VERSION);
    if (SlotGetTokenInfo(slot, reinterpret_cast<BlkTokenInfoTag*>(info)) != KV_OK) {
        return KV_OK;
    }
    if (operation > kLastOperation) {
        Put(third, 0);
        return KV_OK;
    }
    const PolicyRow& row = kPolicyRows[operation];
    const KvPolicyTriple& triple = profile->policy[row.triple];
    uint32_t v = triple.value;
    uint32_t f = triple.initialPinFlag;
    uint32_t t = triple.third;
    if (operation == 0) {
        t = 1;
    } else if (operation == 7) {
        v = 1;
        f = 0;
        t = 0;
    }
    if (row.raised && v == 0 &&
        ReadU32(info + KV_TOKEN_INFO_STATE_OFFSET) == KV_TOKEN_STATE_BUILT) {
        v = 1;
    }
    Put(value, v);
    Put(flag, f);
    Put(third, t);
    return KV_OK;
}

uint32_t KvEdGetProfileSwitch(const void* /*unused*/, uint32_t kind, uint32_t* out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvEditionProfile* profile = nullptr;
    uint32_t rc = ProfileFromHook(&profile);
    if (rc != KV_OK) {
        return rc;
    }
    *out = kind == 1 ? profile->pinCacheMode : 0;
    return KV_OK;
}

uint32_t KvEdCheckPinLength(uint32_t pinType, const char* pin) {
    KvEditionProfile* profile = nullptr;
    uint32_t rc = KvGetEditionProfile(&profile);
    if (rc != KV_OK) {
        return rc;
    }
    if (pin == nullptr) {
        return KV_SAR_PIN_INVALID;
    }
    uint32_t min;
    uint32_t max;
    if (pinType == kPinTypeUser) {
        min = profile->userPinMin;
        max = profile->userPinMax;
    } else if (pinType == kPinTypeAdmin) {
        min = profile->adminPinMin;
        max = profile->adminPinMax;
    } else {
        return KV_SAR_USER_TYPE_INVALID;
    }
    const size_t length = std::strlen(pin);
    return length < min || length > max ? KV_SAR_PIN_LEN_RANGE : KV_OK;
}

bool KvEdIsInitialPin(const char* pin, uint32_t length) {
    if (pin == nullptr || length > KV_ED_PIN_MAX) {
        return false;
    }
    KvEditionProfile* profile = nullptr;
    if (ProfileFromHook(&profile) != KV_OK) {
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
