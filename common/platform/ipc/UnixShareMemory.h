#pragma once
// Named shared memory: an object file mapped shared read-write, with the file's lock byte as
// the memory's cross-process lock.

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixFileRef.h"

constexpr uint32_t KV_SHM_MAGIC = 0x5353484D;

struct BlkUnixShmTag {
    uint32_t magic;
    uint8_t* address;
    uint32_t size;  // mapped bytes
    BlkFileInfoTag* file;
    BlkLockOwnerTag lock;
};

uint32_t UnixShmOpen(const char* name, uint32_t size, BlkUnixShmTag** out);
uint32_t UnixShmClose(BlkUnixShmTag* shm);
uint32_t UnixShmLock(BlkUnixShmTag* shm, int32_t milliseconds);
uint32_t UnixShmUnlock(BlkUnixShmTag* shm);
uint32_t UnixShmRead(BlkUnixShmTag* shm, uint32_t offset, void* buffer, uint32_t length);
uint32_t UnixShmWrite(BlkUnixShmTag* shm, uint32_t offset, const void* data, uint32_t length);
uint32_t UnixShmGetSize(BlkUnixShmTag* shm, uint32_t* size);
uint32_t UnixShmGetData(BlkUnixShmTag* shm, void** address);
// The object file's marks (UnixFileRef.h), by which the users of the memory tell which of them
// are alive.
uint32_t UnixShmMarkHold(BlkUnixShmTag* shm, uint32_t mark, bool hold);
bool UnixShmMarkHeldByOther(const BlkUnixShmTag* shm, uint32_t mark);
