#pragma once
// Mutexes shared by the user's processes (named) or local to one process (no name).
//
// Both are recursive per thread: a thread that waits n times releases n times. A named
// mutex is also counted per handle, and its lock belongs to the whole process, so a thread
// must not hold one named mutex through two handles at once. When the holding process dies
// its lock is free at once. Waiting follows the rule of KvEvent.h; a named mutex's waiters sleep
// in line until a holder lets go, rather than trying again and again, and a process that runs
// may take a released mutex ahead of the one woken only once (UnixLockWait.h).

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixMutex.h"

uint32_t KvMutexCreate(const char* name, BlkUnixMutexTag** out);
// *created is 1 when this call made the mutex or took over one left by crashed users.
uint32_t KvMutexCreateEx(const char* name, int32_t* created, BlkUnixMutexTag** out);
uint32_t KvMutexCreate2(int32_t security, const char* name, int32_t* created,
                        BlkUnixMutexTag** out);
// Opens a named mutex that some process holds open; KV_ERR_NOT_EXIST otherwise.
uint32_t KvMutexOpen(const char* name, BlkUnixMutexTag** out);
uint32_t KvMutexOpen2(int32_t security, const char* name, BlkUnixMutexTag** out);
uint32_t KvMutexWait(BlkUnixMutexTag* mutex, int32_t milliseconds);
uint32_t KvMutexRelease(BlkUnixMutexTag* mutex);
// How many times the calling thread holds the mutex now (0: it does not hold it).
uint32_t KvMutexHoldCount(const BlkUnixMutexTag* mutex, uint32_t* count);
// The last closer in the system removes a named mutex's file. A failure keeps the handle.
uint32_t KvMutexDestroy(BlkUnixMutexTag* mutex);
