// Entries 40-45: creating, feeding, reading, setting and releasing slot hash contexts.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "base/KvList.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "slot/hash/SlotHash.h"
#include "slot/hash/SlotHashCtx.h"

namespace {

// Runs the life of a hash context: it is created in the device's list, fed, read or set, and
// finally removed. The exported functions check their pointers, hold the device through a lease
// for the whole call and pass the context to the helpers. The finished flag rules the order: Feed
// sets it on final and refuses data afterwards, and Set raises it because a digest from outside
// needs no more data.
constexpr uint32_t kTokenHashFirst = 1;  // codes 1..6 ask the token to hash
constexpr uint32_t kTokenHashLast = 6;
// Byte offset into the device record; bit 0 there overrides the data type in SlotHashGetDataType.
constexpr uint32_t kDevRecordDataTypeByte = 272;

uint32_t DigestSize(const SlotHashCtx& ctx, uint32_t* size) {
    uint32_t block = 0, state = 0;
    return KvHashGetInfo(ctx.state, &block, &state, size);
}

// Builds the context on the stack and lets the list take a copy. Slot 1 with new id 5 gives handle
// 0x01000005, from which later calls recover the slot by shifting right 24 bits.
uint32_t Create(SlotDeviceObject* device, uint32_t slot, uint32_t hashCode, uint32_t* hashHandle) {
    // The token driver offers no token-side hashing.
    if (hashCode >= kTokenHashFirst && hashCode <= kTokenHashLast) {
        return KV_ERR_SLOT_NOT_SUPPORTED;
    }
    uint32_t id = 0;
    uint32_t rc = KvListNewId(device->contexts, &id);
    if (rc != 0) {
        return rc;
    }
    SlotHashCtx ctx = {};
    ctx.handle = slot << 24 | id;
    ctx.hashCode = hashCode;
    if ((rc = KvHashInit(&ctx.state, nullptr, hashCode)) == 0 &&
        (rc = KvArrayInit(&ctx.data)) == 0) {
        SlotHashCtxSyncRecord(&ctx);
        rc = KvListPrepend(device->contexts, &ctx);
    }
    // Only a failed creation releases the local record. After a successful insertion the list's
    // copy owns the same state and data array, and releasing them here would leave it with
    // dangling pointers.
    if (rc != 0) {
        SlotHashCtxRelease(&ctx);
        return rc;
    }
    *hashHandle = ctx.handle;
    return 0;
}

// A zero length skips hashing, so a call with length 0 and final set just closes the context.
// Feeding 60 bytes and then 40 with final set gives the digest of all 100 and leaves all 100 in
// the data copy.
uint32_t Feed(SlotHashCtx* ctx, const uint8_t* data, uint32_t length, uint32_t final) {
    if (ctx->finished != 0) {
        return KV_ERR_SLOT_HASH_FINISHED;
    }
    uint32_t rc = 0;
    if (length != 0) {
        if (data == nullptr) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        if ((rc = KvHashUpdate(ctx->state, data, length)) != 0) {
            return rc;
        }
        // Without the copy the context still hashes; it only loses the SM2 Z value and display.
        if (ctx->data != nullptr && KvArrayAppend(ctx->data, data, length) != 0) {
            SlotHashCtxDropData(ctx);
        }
        // The append changes the length of the data and may move it, so the driver-facing view has
        // to be refreshed.
        SlotHashCtxSyncRecord(ctx);
    }
    if (final != 0) {
        if ((rc = KvHashFinal(ctx->state, ctx->digest)) != 0) {
            return rc;
        }
        ctx->finished = 1;
    }
    return 0;
}

// A null digest asks for the size only. With a 32-byte digest, a buffer length of 20 fails and
// comes back as 32, while 64 succeeds and also comes back as 32.
uint32_t Read(SlotHashCtx* ctx, uint8_t* digest, uint32_t* length) {
    uint32_t size = 0;
    uint32_t rc = DigestSize(*ctx, &size);
    if (rc != 0) {
        return rc;
    }
    if (digest == nullptr) {
        *length = size;
        return 0;
    }
    if (*length < size) {
        *length = size;
        return KV_ERR_SLOT_SMALL_BUFFER;
    }
    // An open context yields its intermediate value and stays open. Overwriting ctx->digest does
    // no harm here, since Feed writes the final digest over it and signing requires a finished
    // context.
    if (ctx->finished == 0) {
        uint32_t count = sizeof(ctx->digest);
        if ((rc = KvHashGetMidValue(ctx->state, ctx->digest, &count)) != 0) {
            return rc;
        }
    }
    memcpy(digest, ctx->digest, size);
    *length = size;
    return 0;
}

// The value carries no separate size, so the caller must supply enough bytes: for
// KV_SLOT_HASH_CALLER_VALUE a 4-byte length and that many bytes (36 in all for a 32-byte digest),
// otherwise exactly the digest size of the hash code.
uint32_t Set(SlotHashCtx* ctx, const uint8_t* value) {
    uint32_t rc = 0;
    if (ctx->hashCode == KV_SLOT_HASH_CALLER_VALUE) {
        uint32_t n = 0;
        memcpy(&n, value, sizeof(n));
        // Keeps the copy below within ctx->digest, which holds 512 bytes.
        if (n > sizeof(ctx->digest)) {
            return KV_ERR_SLOT_BAD_ARG;
        }
        if ((rc = KvHashSetMidValue(ctx->state, value + sizeof(n), n)) != 0) {
            return rc;
        }
        memcpy(ctx->digest, value + sizeof(n), n);
    } else {
        uint32_t size = 0;
        if ((rc = DigestSize(*ctx, &size)) != 0) {
            return rc;
        }
        memcpy(ctx->digest, value, size);
    }
    ctx->finished = 1;
    // A digest set from outside is signed as it is: no data is left to put Z before.
    SlotHashCtxDropData(ctx);
    return 0;
}

}  // namespace

uint32_t SlotHashInit(uint32_t slot, uint32_t hashCode, uint32_t* hashHandle) {
    if (hashHandle == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    SlotDeviceLease device;
    const uint32_t rc = device.Acquire(KvSlotId{slot});
    return rc != 0 ? rc : Create(device.get(), slot, hashCode, hashHandle);
}

uint32_t SlotHashData(uint32_t hashHandle, const uint8_t* data, uint32_t length, uint32_t final) {
    SlotHashCtxLease hash;
    const uint32_t rc = hash.Acquire(hashHandle);
    return rc != 0 ? rc : Feed(hash.ctx(), data, length, final);
}

uint32_t SlotHashGetValue(uint32_t hashHandle, uint8_t* digest, uint32_t* length) {
    if (length == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    SlotHashCtxLease hash;
    const uint32_t rc = hash.Acquire(hashHandle);
    return rc != 0 ? rc : Read(hash.ctx(), digest, length);
}

uint32_t SlotHashSetValue(uint32_t hashHandle, const uint8_t* value) {
    if (value == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    SlotHashCtxLease hash;
    const uint32_t rc = hash.Acquire(hashHandle);
    return rc != 0 ? rc : Set(hash.ctx(), value);
}

// The signing parameters loaded here stay with the context, and a later signing or verification
// uses them again.
uint32_t SlotHashGetDataType(uint32_t hashHandle, uint32_t* dataType) {
    if (dataType == nullptr) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    SlotHashCtxLease hash;
    uint32_t rc = hash.Acquire(hashHandle);
    if (rc != 0 || (rc = SlotHashCtxLoadSignInfo(hash.device()->slot, hash.ctx())) != 0) {
        return rc;
    }
    *dataType = hash.ctx()->signInfo.dataType;
    BlkTokenDevRecTag* record = nullptr;
    // A failure to get the device record is not an error: the type from the signing parameters
    // then stands. With the bit set, a loaded type 2 is reported as 1.
    if (KvTokGetDevRecord(hash.device()->slot, &record) == 0 && record != nullptr &&
        (reinterpret_cast<const uint8_t*>(record)[kDevRecordDataTypeByte] & 1) != 0) {
        *dataType = KV_SLOT_DATA_TYPE_HASH;
    }
    return 0;
}

uint32_t SlotHashRelease(uint32_t hashHandle) {
    // Dropping a context needs nothing from the token: an operation that ends because the token
    // is busy or failed still lets its context go.
    SlotHashCtxLease hash;
    const uint32_t rc = hash.Acquire(hashHandle, 0);
    return rc != 0 ? rc : KvListRemove(hash.device()->contexts, &hashHandle);
}

// Takes no lease of its own, so the caller must hold the device throughout. A context whose copy
// was dropped counts as having zero bytes of data.
uint32_t SlotHashCopyData(SlotDeviceObject* device, uint32_t hashHandle, uint8_t* data,
                          uint32_t* length) {
    const SlotHashCtx* ctx = device != nullptr ? SlotHashCtxFind(device, hashHandle) : nullptr;
    if (ctx == nullptr) {
        return KV_ERR_SLOT_BAD_HANDLE;
    }
    uint32_t n = 0;
    const uint8_t* bytes = SlotHashCtxData(*ctx, &n);
    return KvGetReturnData(bytes, n, data, length);
}
