// Slot attributes and the upper layers' per-process blobs.

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"
#include "platform/base/KvSafeStr.h"
#include "base/device/KvDevState.h"

namespace {

bool IsBlob(uint32_t id) {
    return id >= KV_DEV_ATTR_BLOB && id < KV_DEV_ATTR_BLOB + KV_DEV_BLOBS;
}

uint32_t PutU32(uint32_t v, void* value, uint32_t* size) {
    if (*size < sizeof v) {
        return KV_ERR_DEV_BAD_ARG;
    }
    std::memcpy(value, &v, sizeof v);
    *size = sizeof v;
    return KV_OK;
}

uint32_t StoreBlob(KvDevLocal& local, uint32_t i, const void* value, uint32_t size) {
    if (size == 0) {
        KvMemFree(&local.blob[i]);
        local.blobSize[i] = 0;
        return KV_OK;
    }
    if (local.blob[i] != nullptr && local.blobSize[i] < size) {
        KvMemFree(&local.blob[i]);
        local.blobSize[i] = 0;
    }
    if (local.blob[i] == nullptr) {
        if (KvMemAlloc(&local.blob[i], nullptr, size) != KV_OK) {
            return KV_ERR_DEV_NO_MEMORY;
        }
        local.blobSize[i] = size;
    }
    if (value != nullptr) {
        std::memcpy(local.blob[i], value, size);
    } else {
        std::memset(local.blob[i], 0, local.blobSize[i]);
    }
    return KV_OK;
}

}  // namespace

uint32_t KvDevGetAttr(uint32_t slot, uint32_t id, void* value, uint32_t* size) {
    if (!(id >= KV_DEV_ATTR_NAME && id <= 8) && !IsBlob(id)) {
        return KV_ERR_DEV_BAD_ARG;
    }
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    const uint32_t rc = KvDevGetSlot(slot, &local, &shared);
    if (rc != KV_OK) {
        return rc;
    }
    if (value == nullptr || size == nullptr) {
        return KV_ERR_DEV_BAD_ARG;
    }
    switch (id) {
        case KV_DEV_ATTR_NAME:
            KvStrCopy(static_cast<char*>(value), *size, shared->path);
            return KV_OK;
        case KV_DEV_ATTR_FLAGS:
            return PutU32(shared->flags, value, size);
        case KV_DEV_ATTR_VIDPID:
            return PutU32(shared->vidpid, value, size);
        case KV_DEV_ATTR_VARIANT:
            return PutU32(local->variant, value, size);
        default:
            break;
    }
    if (!IsBlob(id)) {
        return KV_ERR_DEV_BAD_ARG;  // 6 and 8 cannot be read
    }
    const uint32_t i = id - KV_DEV_ATTR_BLOB;
    if (local->blob[i] == nullptr) {
        *size = 0;
        return KV_ERR_DEV_BAD_ARG;
    }
    std::memcpy(value, &local->blob[i], sizeof(void*));
    *size = local->blobSize[i];
    return KV_OK;
}

uint32_t KvDevSetAttr(uint32_t slot, uint32_t id, const void* value, uint32_t size) {
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    const uint32_t rc = KvDevGetSlot(slot, &local, &shared);
    if (rc != KV_OK) {
        return rc;
    }
    if (id == KV_DEV_ATTR_SPLIT) {
        uint32_t on = 0;
        if (value == nullptr || size < sizeof on) {
            return KV_ERR_DEV_BAD_ARG;
        }
        std::memcpy(&on, value, sizeof on);
        if (on != 0) {
            shared->flags |= KV_DEV_SLOT_SPLIT;
        }
        return KV_OK;
    }
    if (IsBlob(id)) {
        return StoreBlob(*local, id - KV_DEV_ATTR_BLOB, value, size);
    }
    return KV_ERR_DEV_BAD_ARG;
}
