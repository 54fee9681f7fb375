/*
 * Passes shared memory calls on to the UnixShm functions and returns their result codes unchanged.
 * Creating and opening share one path, in which the size alone tells them apart.
 */
#include "platform/ipc/KvShareMem.h"

uint32_t KvShareMemOpen(const char* name, uint32_t size, BlkUnixShmTag** out) {
    return UnixShmOpen(name, size, out);
}

// The first argument is ignored, and nothing tells the caller whether the object was new.
uint32_t KvShareMemCreate2(void*, int32_t security, const char* name, uint32_t size,
                           BlkUnixShmTag** out) {
    return security != 0 ? KV_ERR_NOT_SUPPORTED : KvShareMemOpen(name, size, out);
}

// Size 0 turns the create path into a plain open, so a missing object is reported and not made; a
// nonzero flag is refused there too.
uint32_t KvShareMemOpen2(int32_t security, const char* name, BlkUnixShmTag** out) {
    return KvShareMemCreate2(nullptr, security, name, 0, out);
}

uint32_t KvShareMemLockTimeout(BlkUnixShmTag* shm, int32_t milliseconds) {
    return UnixShmLock(shm, milliseconds);
}

// The -1 means no time limit, so this can block for as long as another holder keeps the lock.
uint32_t KvShareMemLock(BlkUnixShmTag* shm) {
    return KvShareMemLockTimeout(shm, -1);
}

uint32_t KvShareMemUnlock(BlkUnixShmTag* shm) {
    return UnixShmUnlock(shm);
}

uint32_t KvShareMemRead(BlkUnixShmTag* shm, uint32_t offset, void* buffer, uint32_t length) {
    return UnixShmRead(shm, offset, buffer, length);
}

uint32_t KvShareMemWrite(BlkUnixShmTag* shm, uint32_t offset, const void* data, uint32_t length) {
    return UnixShmWrite(shm, offset, data, length);
}

uint32_t KvShareMemGetSize(BlkUnixShmTag* shm, uint32_t* size) {
    return UnixShmGetSize(shm, size);
}

uint32_t KvShareMemGetData(BlkUnixShmTag* shm, void** address) {
    return UnixShmGetData(shm, address);
}

uint32_t KvShareMemClose(BlkUnixShmTag* shm) {
    return UnixShmClose(shm);
}
