// The edition's SM2 signing parameters of a hash context: the data is hashed and signed as it
// is, with the default signer identity of GM/T 0009.

#include <cstring>

#include "platform/base/KvResult.h"
#include "edition/KvEditionHooks.h"
#include "slot/hash/SlotSignInfo.h"

namespace {

constexpr char kDefaultSignerId[] = "1234567812345678";

}  // namespace

uint32_t KvEdSm2SignParams(uint32_t, uint32_t algorithm, const uint8_t* data, uint32_t length,
                           void* params) {
    if (params == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    auto* info = static_cast<SlotSignInfo*>(params);
    *info = SlotSignInfo{};
    info->hashCode = algorithm;
    info->data = data;
    info->dataLen = length;
    info->dataType = KV_SLOT_DATA_TYPE_HASH;
    info->paramValue = KV_SLOT_SIGN_NO_PARAM;
    info->unhashedLen = length;
    info->addZ = 1;
    info->signerIdLen = sizeof kDefaultSignerId - 1;
    std::memcpy(info->signerId, kDefaultSignerId, info->signerIdLen);
    return 0;
}
