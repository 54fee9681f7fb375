// The PIN policy of a slot-layer operation: the profile's triples, raised once the token's shared
// cache is built, which only the slot layer's token information tells.

#include <cstring>

#include "platform/base/KvResult.h"
#include "base/KvEditionProfile.h"
#include "edition/KvEditionHooks.h"
#include "slot/KvSlotTokenInfo.h"

namespace {

constexpr uint32_t kLastOperation = 8;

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
    if (KvEdProfileFromHook(&profile) != KV_OK) {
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
