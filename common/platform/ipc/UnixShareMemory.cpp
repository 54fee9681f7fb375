#include "platform/ipc/UnixShareMemory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "platform/os/KvMapping.h"
#include "platform/ipc/UnixHandle.h"

namespace {

bool IsShm(const BlkUnixShmTag* shm) {
    return shm != nullptr && shm->magic == KV_SHM_MAGIC;
}

bool InRange(const BlkUnixShmTag* shm, uint32_t offset, uint32_t length) {
    return static_cast<uint64_t>(offset) + length <= shm->size;
}

// Copies under the memory's lock, in either direction.
uint32_t CopyLocked(BlkUnixShmTag* shm, void* dst, const void* src, uint32_t length) {
    uint32_t rc = UnixShmLock(shm, -1);
    if (rc != KV_OK) {
        return rc;
    }
    std::memcpy(dst, src, length);
    return UnixShmUnlock(shm);
}

}  // namespace

uint32_t UnixShmOpen(const char* name, uint32_t size, BlkUnixShmTag** out) {
    char path[KV_IPC_MAX_PATH];
    if (out == nullptr || FileName2Path(name, KV_IPC_FILE_SHM, path, sizeof path) != KV_OK) {
        return KV_ERR_INVALID_PARAM;
    }
    UnixHandlePtr<BlkUnixShmTag> shm = UnixNewHandle<BlkUnixShmTag>();
    if (shm == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    int32_t created = 0;
    uint32_t rc = FileOpen(path, size, 1, &created, &shm->file);
    if (rc != KV_OK) {
        return rc == KV_ERR_NOT_EXIST ? KV_ERR_NOT_EXIST : KV_ERR_OPEN_FAILED;
    }
    // Without a size the mapping covers the object as it is now, which other processes may
    // have grown beyond what this process saw before.
    shm->size = size > 0 ? size : FileCurrentLength(shm->file);
    KvMapping map;
    if (shm->size > 0) {
        map = KvMapping(static_cast<int>(shm->file->fd), shm->size);
    }
    if (!map.Valid()) {
        FileClose(shm->file);
        return KV_ERR_OPEN_FAILED;
    }
    shm->address = static_cast<uint8_t*>(map.Release());
    shm->magic = KV_SHM_MAGIC;
    *out = shm.release();
    return KV_OK;
}

uint32_t UnixShmClose(BlkUnixShmTag* shm) {
    if (!IsShm(shm)) {
        return KV_ERR_INVALID_PARAM;
    }
    while (__atomic_load_n(&shm->lock.count, __ATOMIC_ACQUIRE) != 0 &&
           FileMutexRelease(shm->file, &shm->lock) == KV_OK) {
    }
    const uint32_t rc = FileClose(shm->file);
    if (rc != KV_OK) {
        return rc;
    }
    munmap(shm->address, shm->size);
    shm->magic = 0;
    std::free(shm);
    return KV_OK;
}

uint32_t UnixShmLock(BlkUnixShmTag* shm, int32_t milliseconds) {
    return IsShm(shm) ? FileMutexWait(shm->file, &shm->lock, milliseconds) : KV_ERR_INVALID_PARAM;
}

uint32_t UnixShmUnlock(BlkUnixShmTag* shm) {
    return IsShm(shm) ? FileMutexRelease(shm->file, &shm->lock) : KV_ERR_INVALID_PARAM;
}

uint32_t UnixShmRead(BlkUnixShmTag* shm, uint32_t offset, void* buffer, uint32_t length) {
    if (!IsShm(shm) || buffer == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (!InRange(shm, offset, length)) {
        return KV_ERR_NO_MEMORY;
    }
    return CopyLocked(shm, buffer, shm->address + offset, length);
}

uint32_t UnixShmWrite(BlkUnixShmTag* shm, uint32_t offset, const void* data, uint32_t length) {
    if (!IsShm(shm) || data == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (!InRange(shm, offset, length)) {
        return KV_ERR_NO_MEMORY;
    }
    return CopyLocked(shm, shm->address + offset, data, length);
}

uint32_t UnixShmGetSize(BlkUnixShmTag* shm, uint32_t* size) {
    if (!IsShm(shm) || size == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *size = shm->size;
    return KV_OK;
}

uint32_t UnixShmGetData(BlkUnixShmTag* shm, void** address) {
    if (!IsShm(shm) || address == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *address = shm->address;
    return KV_OK;
}

uint32_t UnixShmMarkHold(BlkUnixShmTag* shm, uint32_t mark, bool hold) {
    return IsShm(shm) ? FileMarkHold(shm->file, mark, hold) : KV_ERR_INVALID_PARAM;
}

bool UnixShmMarkHeldByOther(const BlkUnixShmTag* shm, uint32_t mark) {
    return IsShm(shm) && FileMarkHeldByOther(shm->file, mark);
}
