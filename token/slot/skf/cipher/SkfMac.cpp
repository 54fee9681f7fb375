// MACs with a session key; the token's key object carries the MAC state.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "crypto/symm/KvSymm.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/SkfConvert.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"
#include "slot/skf/container/SkfContainer.h"

namespace {

// Size in bytes of the local buffer in which SKF_Mac receives the MAC before handing it to the
// caller.
constexpr uint32_t kMacBuffer = 256;

// A MAC's update has no output: with none asked for, a long run goes in pieces.
uint32_t FeedMac(const SkfMacRecord& mac, const BYTE* data, ULONG length) {
    return SkfFromSlot(SlotCall_SKeyOperationUpdate(mac.slotKey, data, length, nullptr, nullptr));
}

}  // namespace

// Starts a MAC on the session key's own key object and returns a separate handle for it. The MAC
// and the key share that object's operation state, so starting a cipher with the same key in the
// middle of a MAC acts on the same object.
ULONG SKF_MacInit(HANDLE hKey, BLOCKCIPHERPARAM* pMacParam, HANDLE* phMac) try {
    SkfCall call("KvSKF_MacInit");
    if (pMacParam == nullptr || phMac == nullptr || pMacParam->IVLen > MAX_IV_LEN) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfKeyRecord* key = nullptr;
    SKF_CHECK(call, call.Key(hKey, &key));
    // A MAC runs on the token's key object; a key kept on the host has none.
    if (key->onHost != 0) {
        return call.Return(SAR_NOTSUPPORTYETERR);
    }
    uint32_t tokenType = 0;
    SKF_CHECK(call, SkfTokenType(key->slot, &tokenType));
    // On this token type the key must have been made with the MAC mode. On others a key of another
    // mode will do, because params.mode is set to the MAC mode below whatever the key record says.
    if (tokenType == SKF_TOKEN_TYPE_OBJECTS && key->mode != KV_SLOT_CIPHER_MAC) {
        return call.Return(SAR_NOTSUPPORTYETERR);
    }
    SlotCipherParams params{};
    params.symmAlg = key->keyType;
    params.encrypt = 1;
    params.mode = KV_SLOT_CIPHER_MAC;
    params.ivLen = pMacParam->IVLen;
    std::memcpy(params.iv, pMacParam->IV, pMacParam->IVLen);
    SKF_CHECK(call, SlotCall_SKeyOperationInit(key->slotKey, &params));
    SkfMacRecord record{};
    // The key's handle is kept so that SKF_Mac can find the key record again and read its
    // algorithm.
    record.key = key->handle;
    record.dev = key->dev;
    record.app = key->app;
    record.container = key->container;
    record.slot = key->slot;
    // The slot key is borrowed and still belongs to the key record. That is why a failed
    // SkfNewMacHandle destroys nothing here.
    record.slotKey = key->slotKey;
    SKF_CHECK(call, SkfNewMacHandle(&record));
    *phMac = SkfHandleOut(record.handle);
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_MacUpdate(HANDLE hMac, BYTE* pbData, ULONG ulDataLen) try {
    SkfCall call("KvSKF_MacUpdate");
    if (pbData == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfMacRecord* mac = nullptr;
    SKF_CHECK(call, call.Mac(hMac, &mac));
    return call.Return(FeedMac(*mac, pbData, ulDataLen));
} catch (...) {
    return SkfCaught();
}

// The output pointer and length go to the slot call unchanged, so a null pbMacData is not refused
// here.
ULONG SKF_MacFinal(HANDLE hMac, BYTE* pbMacData, ULONG* pulMacDataLen) try {
    SkfCall call("KvSKF_MacFinal");
    if (pulMacDataLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfMacRecord* mac = nullptr;
    SKF_CHECK(call, call.Mac(hMac, &mac));
    return call.Return(SlotCall_SKeyOperationFinal(mac->slotKey, pbMacData, pulMacDataLen));
} catch (...) {
    return SkfCaught();
}

// Feeds the data and finishes the MAC in one call, on a handle from SKF_MacInit.
ULONG SKF_Mac(HANDLE hMac, BYTE* pbData, ULONG ulDataLen, BYTE* pbMacData, ULONG* pulMacLen) try {
    SkfCall call("KvSKF_Mac");
    if (pbData == nullptr || pulMacLen == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SkfMacRecord* mac = nullptr;
    SKF_CHECK(call, call.Mac(hMac, &mac));
    SkfKeyRecord* key = nullptr;
    // The MAC record holds no algorithm, so the key is looked up by its handle; if that lookup
    // fails, the call ends before any data is fed.
    SKF_CHECK(call, call.Key(SkfHandleOut(mac->key), &key));
    uint32_t block = 0;
    SKF_CHECK(call, SkfCheckSymmAlg(key->keyType, nullptr));
    SKF_CHECK(call, KvSymmGetInfo(key->keyType, &block, nullptr));
    // The query returns the cipher's block size, for example 16 for SM4. It comes before FeedMac
    // so that asking for the size does not advance the MAC, and the same call can be repeated with
    // a buffer.
    if (pbMacData == nullptr) {
        *pulMacLen = block;
        return call.Return(SAR_OK);
    }
    SKF_CHECK(call, FeedMac(*mac, pbData, ulDataLen));
    uint8_t value[kMacBuffer] = {};
    // On entry this is the capacity, 256; after the final call it is the MAC's real length, which
    // KvGetReturnData needs along with the caller's capacity.
    uint32_t valueLen = sizeof(value);
    SKF_CHECK(call, SlotCall_SKeyOperationFinal(mac->slotKey, value, &valueLen));
    return call.Return(KvGetReturnData(value, valueLen, pbMacData, pulMacLen));
} catch (...) {
    return SkfCaught();
}
