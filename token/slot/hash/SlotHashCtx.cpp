// The hash context record: its list callbacks, its driver-facing view and its lookup.

#include "slot/hash/SlotHashCtx.h"

#include <cstring>
#include <new>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "base/KvList.h"

// Copies, frees and looks up hash context records and keeps their driver-facing view current. The
// copy is shallow: it shares the hash state and the data array with its source, so only one of the
// two may be released. Dropping the data also refreshes the view, which then no longer points at
// released bytes.
void* SlotHashCtxCopy(const void* item) {
    return new (std::nothrow) SlotHashCtx(*static_cast<const SlotHashCtx*>(item));
}

void SlotHashCtxFree(void* item) {
    auto* ctx = static_cast<SlotHashCtx*>(item);
    if (ctx == nullptr) {
        return;
    }
    SlotHashCtxRelease(ctx);
    // Clearing must follow the release, which still needs the pointers in the record.
    KvMemSafeClear(ctx, sizeof(*ctx));
    delete ctx;
}

void SlotHashCtxRelease(SlotHashCtx* ctx) {
    if (ctx->state != nullptr) {
        KvHashRelease(ctx->state);
        ctx->state = nullptr;
    }
    SlotHashCtxDropData(ctx);
}

void SlotHashCtxDropData(SlotHashCtx* ctx) {
    if (ctx->data != nullptr) {
        KvMemSafeClear(KvArrayGetData(ctx->data), KvArrayGetSize(ctx->data));
        KvArrayRelease(ctx->data);
        ctx->data = nullptr;
    }
    SlotHashCtxSyncRecord(ctx);
}

const uint8_t* SlotHashCtxData(const SlotHashCtx& ctx, uint32_t* length) {
    *length = ctx.data != nullptr ? KvArrayGetSize(ctx.data) : 0;
    return *length != 0 ? KvArrayGetData(ctx.data) : nullptr;
}

void SlotHashCtxSyncRecord(SlotHashCtx* ctx) {
    BlkSlotHashCtxTag& r = ctx->record;
    r.hashAlg = ctx->hashCode;
    r.midValueLen = KV_SLOT_NO_MID_VALUE;
    r.data = SlotHashCtxData(*ctx, &r.dataLen);
    if (ctx->signInfoLoaded == 0) {
        r.useSignerId = 0;
        r.signerIdLen = 0;
        return;
    }
    const SlotSignInfo& info = ctx->signInfo;
    r.useSignerId = info.addZ;
    // A longer signer id is cut to the size of the record's field, so the copy below stays inside
    // it.
    r.signerIdLen = info.signerIdLen < sizeof(r.signerId) ? info.signerIdLen : sizeof(r.signerId);
    memcpy(r.signerId, info.signerId, r.signerIdLen);
}

// The result points at the list's own record, so it must not be used after the context is removed.
SlotHashCtx* SlotHashCtxFind(const SlotDeviceObject* device, uint32_t hashHandle) {
    void* item = nullptr;
    if (device->contexts == nullptr || KvListFind(device->contexts, &hashHandle, &item) != 0) {
        return nullptr;
    }
    return static_cast<SlotHashCtx*>(item);  // null when no item matched
}
