// The signing digest of a hash context: the edition's signing parameters, and SM3 over Z_A and
// the data for SM2 keys.

#include <cstring>

#include "platform/encoding/KvDer.h"
#include "platform/base/KvResult.h"
#include "crypto/asym/KvSm2.h"
#include "base/KvHooks.h"
#include "base/device/KvDevSecret.h"
#include "slot/hash/SlotHashCtx.h"

namespace {

constexpr uint32_t kUsageVerify = 0x2;
constexpr uint32_t kDataTypeRefused = 3;  // a data type verification cannot redo
constexpr uint8_t kDerSequence = 0x30;

void SetDefaults(SlotSignInfo* info, uint32_t hashCode) {
    memset(info, 0, sizeof(*info));
    info->hashCode = hashCode;
    info->dataType = KV_SLOT_DATA_TYPE_HASH;
    info->paramValue = KV_SLOT_SIGN_NO_PARAM;
}

// Whether the data is exactly one DER element (a structure the caller signs whole).
bool IsOneDerElement(const uint8_t* data, uint32_t length) {
    uint16_t tag = 0;
    uint32_t content = 0, header = 0;
    return length != 0 && data[0] == kDerSequence &&
           KvDerGetTagAndLen(data, static_cast<int32_t>(length), &tag, &content, &header) == 0 &&
           static_cast<uint64_t>(header) + content == length;
}

// All buffered data to be hashed again, as a plain data signature.
void ResetToUnhashed(SlotSignInfo* info, const uint8_t* data, uint32_t length) {
    info->dataType = KV_SLOT_DATA_TYPE_HASH;
    info->data = data;
    info->dataLen = length;
    info->unhashedLen = length;
}

uint32_t Sm3WithZ(const SlotSignInfo& info, const BlkAsymKeyTag& key, uint8_t* digest) {
    if (info.hashCode != KV_HASH_SM3) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    char id[KV_SLOT_SIGN_ID_MAX + 1] = {};
    memcpy(id, info.signerId,
           info.signerIdLen < KV_SLOT_SIGN_ID_MAX ? info.signerIdLen : KV_SLOT_SIGN_ID_MAX);
    uint8_t z[KV_SM2_KEY_LEN] = {};
    uint32_t rc = KvSm2GetZa(id, key.sm2.x, key.sm2.y, z);
    if (rc != 0) {
        return rc;
    }
    CKvHashCtx sm3(KV_HASH_SM3);
    sm3.Update(z, sizeof(z));
    // A record whose data is partly hashed already is hashed whole, like an unhashed one.
    sm3.Update(info.data, info.dataLen);
    return sm3.Final(digest);
}

}  // namespace

uint32_t SlotHashCtxLoadSignInfo(uint32_t slot, SlotHashCtx* ctx) {
    if (ctx->signInfoLoaded != 0) {
        return 0;
    }
    uint32_t length = 0;
    const uint8_t* data = SlotHashCtxData(*ctx, &length);
    SetDefaults(&ctx->signInfo, ctx->hashCode);
    if (length != 0) {
        if (KvSlotHooks.slots.sm2SignParams == nullptr) {
            return KV_ERR_NO_HOOK;
        }
        const uint32_t rc =
            KvSlotHooks.slots.sm2SignParams(slot, ctx->hashCode, data, length, &ctx->signInfo);
        if (rc != 0) {
            return rc;
        }
    }
    ctx->signInfoLoaded = 1;
    SlotHashCtxSyncRecord(ctx);
    return 0;
}

uint32_t SlotHashCtxFinishForSign(uint32_t slot, SlotHashCtx* ctx, const BlkAsymKeyTag& key,
                                  uint32_t usage, uint32_t flag) {
    if (ctx->finished == 0) {
        return KV_ERR_SLOT_HASH_OPEN;
    }
    if (ctx->prepared != 0) {
        return 0;
    }
    uint32_t rc = SlotHashCtxLoadSignInfo(slot, ctx);
    if (rc != 0) {
        return rc;
    }
    SlotSignInfo& info = ctx->signInfo;
    uint32_t length = 0;
    const uint8_t* data = SlotHashCtxData(*ctx, &length);
    if ((usage & kUsageVerify) == 0 || (IsOneDerElement(data, length) && flag == 0)) {
        ResetToUnhashed(&info, data, length);
    } else if (info.dataType == kDataTypeRefused) {
        return KV_ERR_SLOT_HASH_OPEN;
    }
    // A digest set from outside (no data copy left) is signed as it is.
    if (key.algorithm == KV_ASYM_SM2 && info.addZ == 1 && ctx->data != nullptr) {
        if ((rc = Sm3WithZ(info, key, ctx->signDigest)) != 0) {
            return rc;
        }
        ctx->signDigestLen = KV_SM2_KEY_LEN;
    } else {
        uint32_t block = 0, state = 0;
        if ((rc = KvHashGetInfo(ctx->state, &block, &state, &ctx->signDigestLen)) != 0) {
            return rc;
        }
        memcpy(ctx->signDigest, ctx->digest, ctx->signDigestLen);
    }
    info.addZ = 0;
    info.data = nullptr;
    info.dataLen = 0;
    info.unhashedLen = 0;
    info.paramValue = KV_SLOT_SIGN_NO_PARAM;
    ctx->prepared = 1;
    return 0;
}
