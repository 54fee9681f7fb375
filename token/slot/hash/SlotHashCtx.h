#pragma once
// The record of one slot hash context, as the device object's context list keeps it (the list
// copies a record on insertion with SlotHashCtxCopy and drops it with SlotHashCtxFree, which
// also releases the hash state and the data copy), and the lookup every hash function starts
// with.

#include <cstdint>

#include "platform/base/KvArray.h"
#include "crypto/hash/KvHash.h"
#include "platform/base/KvResult.h"
#include "slot/KvSlotDriverServices.h"
#include "slot/hash/SlotSignInfo.h"
#include "slot/library/SlotContexts.h"
#include "slot/library/SlotDevice.h"

constexpr uint32_t KV_SLOT_DIGEST_MAX = 512;

struct SlotHashCtx {
    uint32_t handle;  // first word: the list finds contexts by it
    uint32_t hashCode;
    BlkHashCtxTag* state;
    BlkArrayTag* data;  // every byte fed; null once dropped (append failure, digest set)
    uint32_t finished;
    uint8_t digest[KV_SLOT_DIGEST_MAX];
    SlotSignInfo signInfo;
    uint32_t signInfoLoaded;
    uint32_t prepared;
    uint8_t signDigest[KV_SLOT_DIGEST_MAX];
    uint32_t signDigestLen;
    // The context as the token driver's data verification reads it: hash code, data, and the
    // signer id once the signing parameters are loaded.
    BlkSlotHashCtxTag record;
};

// Releases what a record owns (hash state, data copy) without freeing the record.
void SlotHashCtxRelease(SlotHashCtx* ctx);
// Forgets the data copy (cleared first).
void SlotHashCtxDropData(SlotHashCtx* ctx);
// Brings the driver-facing record in step with the context.
void SlotHashCtxSyncRecord(SlotHashCtx* ctx);
// The data copy (null and 0 when there is none).
const uint8_t* SlotHashCtxData(const SlotHashCtx& ctx, uint32_t* length);

// The context of a handle on a device the caller holds; null when there is none.
SlotHashCtx* SlotHashCtxFind(const SlotDeviceObject* device, uint32_t hashHandle);

// The device of a hash handle (slot id in bits 24-31) held for the length of a scope, and the
// handle's context on it.
class SlotHashCtxLease {
public:
    // 0xE0603005 when the device holds no such context. Without checkChanges, the token is not
    // asked what other processes changed (a context is the host's own).
    uint32_t Acquire(uint32_t hashHandle, uint32_t checkChanges = 1) {
        if (const uint32_t rc = device_.Acquire(KvSlotId{hashHandle >> 24}, checkChanges);
            rc != 0) {
            return rc;
        }
        ctx_ = SlotHashCtxFind(device_.get(), hashHandle);
        return ctx_ != nullptr ? 0 : KV_ERR_SLOT_BAD_HANDLE;
    }
    SlotDeviceObject* device() const { return device_.get(); }
    SlotHashCtx* ctx() const { return ctx_; }

private:
    SlotDeviceLease device_;
    SlotHashCtx* ctx_ = nullptr;
};

// Loads the signing parameters once: from KvSlotHooks slot 8 when the context holds data
// (0xE0600003 without the hook), else the defaults (data type 1, no Z, no data).
uint32_t SlotHashCtxLoadSignInfo(uint32_t slot, SlotHashCtx* ctx);
// Fixes the signing digest once per context: SM3(Z_A || data) for an SM2 key whose parameters
// ask for Z, else the context's digest. usage bit 1 marks a verification.
uint32_t SlotHashCtxFinishForSign(uint32_t slot, SlotHashCtx* ctx, const BlkAsymKeyTag& key,
                                  uint32_t usage, uint32_t flag);
