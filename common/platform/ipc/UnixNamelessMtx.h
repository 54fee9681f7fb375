#pragma once
// Process-local recursive mutexes with the library's waiting rule: a negative time waits
// without limit, 0 tries once, other values wait at most that many milliseconds.

#include <pthread.h>

#include <cstdint>

#include "platform/base/KvResult.h"

// Allocates and initialises a recursive mutex.
uint32_t UnixNamelessMtxInit(pthread_mutex_t** out);
// Initialises a recursive mutex in place (for mutexes embedded in other records).
uint32_t UnixNamelessMtxInitEx(pthread_mutex_t* mutex);
// KV_ERR_TIMEOUT when the time ran out, KV_ERR_WAIT_FAILED on any other failure.
uint32_t UnixNamelessMtxLock(pthread_mutex_t* mutex, int32_t milliseconds);
// KV_ERR_INVALID_PARAM when the calling thread does not hold the mutex.
uint32_t UnixNamelessMtxUnlock(pthread_mutex_t* mutex);
// Destroys and frees a mutex made by UnixNamelessMtxInit and nulls the pointer.
uint32_t UnixNamelessMtxDeinit(pthread_mutex_t** mutex);
