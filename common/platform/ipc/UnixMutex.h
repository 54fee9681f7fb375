#pragma once
// Mutexes: named ones shared by all processes of the user (an object file's lock byte), and
// unnamed process-local recursive ones.

#include <pthread.h>

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixFileRef.h"

constexpr uint32_t KV_MUTEX_MAGIC = 0x004D5458;
// The three lock bytes and the wait block (UnixLockWait.h).
constexpr uint32_t KV_MUTEX_FILE_SIZE = KV_LOCK_WAIT_END;

struct BlkUnixMutexTag {
    uint32_t magic;
    uint32_t created;
    uint32_t local;          // 1: process-local (unnamed) mutex
    pthread_mutex_t* mutex;  // the process-local mutex
    BlkFileInfoTag* file;    // the named mutex's object file
    BlkLockOwnerTag lock;    // owning thread and recursion count of a named mutex
};

uint32_t UnixMtxCreate(const char* name, int32_t* created, BlkUnixMutexTag** out);
uint32_t UnixMtxOpen(const char* name, BlkUnixMutexTag** out);
uint32_t UnixMtxWait(BlkUnixMutexTag* mutex, int32_t milliseconds);
uint32_t UnixMtxRelease(BlkUnixMutexTag* mutex);
uint32_t UnixMtxHoldCount(const BlkUnixMutexTag* mutex, uint32_t* count);
uint32_t UnixMtxDestroy(BlkUnixMutexTag* mutex);
uint32_t UnixMtxGetFlag(BlkUnixMutexTag* mutex, uint32_t* created);
