#pragma once
// Shared memory named by the user's processes. A size above 0 creates the object when it is
// missing (zero-filled), takes over and zero-fills one left by crashed users, and grows a
// smaller one; size 0 opens a live object as it is (KV_ERR_NOT_EXIST when none). The content
// lasts while any process holds the object open.
//
// Its lock is recursive per thread and handle like a named mutex (see KvMutex.h).

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixShareMemory.h"

uint32_t KvShareMemOpen(const char* name, uint32_t size, BlkUnixShmTag** out);
uint32_t KvShareMemCreate2(void* unused, int32_t security, const char* name, uint32_t size,
                           BlkUnixShmTag** out);
uint32_t KvShareMemOpen2(int32_t security, const char* name, BlkUnixShmTag** out);
uint32_t KvShareMemLockTimeout(BlkUnixShmTag* shm, int32_t milliseconds);
uint32_t KvShareMemLock(BlkUnixShmTag* shm);
uint32_t KvShareMemUnlock(BlkUnixShmTag* shm);
// Copy under the lock; a range beyond the mapping gives KV_ERR_NO_MEMORY.
uint32_t KvShareMemRead(BlkUnixShmTag* shm, uint32_t offset, void* buffer, uint32_t length);
uint32_t KvShareMemWrite(BlkUnixShmTag* shm, uint32_t offset, const void* data, uint32_t length);
uint32_t KvShareMemGetSize(BlkUnixShmTag* shm, uint32_t* size);
// For callers that lock and access the memory themselves.
uint32_t KvShareMemGetData(BlkUnixShmTag* shm, void** address);
// The last closer in the system removes the object. A failure keeps the handle.
uint32_t KvShareMemClose(BlkUnixShmTag* shm);
