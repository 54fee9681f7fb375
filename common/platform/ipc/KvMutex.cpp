/*
 * Passes mutex calls on to the UnixMtx functions and returns their result codes unchanged; the one
 * decision taken here is to refuse a nonzero security flag.
 */
#include "platform/ipc/KvMutex.h"

// The created flag is dropped, so a caller that must set up state on first creation needs
// KvMutexCreateEx.
uint32_t KvMutexCreate(const char* name, BlkUnixMutexTag** out) {
    int32_t created = 0;
    return KvMutexCreateEx(name, &created, out);
}

uint32_t KvMutexCreateEx(const char* name, int32_t* created, BlkUnixMutexTag** out) {
    return UnixMtxCreate(name, created, out);
}

// The flag is tested first, so a refusal writes neither *created nor *out.
uint32_t KvMutexCreate2(int32_t security, const char* name, int32_t* created,
                        BlkUnixMutexTag** out) {
    return security != 0 ? KV_ERR_NOT_SUPPORTED : KvMutexCreateEx(name, created, out);
}

uint32_t KvMutexOpen(const char* name, BlkUnixMutexTag** out) {
    return UnixMtxOpen(name, out);
}

uint32_t KvMutexOpen2(int32_t security, const char* name, BlkUnixMutexTag** out) {
    return security != 0 ? KV_ERR_NOT_SUPPORTED : KvMutexOpen(name, out);
}

uint32_t KvMutexWait(BlkUnixMutexTag* mutex, int32_t milliseconds) {
    return UnixMtxWait(mutex, milliseconds);
}

uint32_t KvMutexRelease(BlkUnixMutexTag* mutex) {
    return UnixMtxRelease(mutex);
}

uint32_t KvMutexHoldCount(const BlkUnixMutexTag* mutex, uint32_t* count) {
    return UnixMtxHoldCount(mutex, count);
}

uint32_t KvMutexDestroy(BlkUnixMutexTag* mutex) {
    return UnixMtxDestroy(mutex);
}
