/*
 * Wraps recursive pthread mutexes, turning pthread error numbers into KV_ codes. A mutex is set up
 * either inside the caller's own record or on the heap through the same in-place routine, and only
 * the heap kind may go to the deinit, which frees it.
 */
#include "platform/ipc/UnixNamelessMtx.h"

#include <cerrno>
#include <cstdlib>

#include "platform/os/LinuxGlobalApi.h"

uint32_t UnixNamelessMtxInitEx(pthread_mutex_t* mutex) {
    if (mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        return KV_ERR_OPEN_FAILED;
    }
    // The recursive type also makes pthreads check the owner, so an unlock by another thread fails
    // instead of releasing the lock.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    const int rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0 ? KV_OK : KV_ERR_OPEN_FAILED;
}

uint32_t UnixNamelessMtxInit(pthread_mutex_t** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    auto* mutex = static_cast<pthread_mutex_t*>(std::calloc(1, sizeof(pthread_mutex_t)));
    if (mutex == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    const uint32_t rc = UnixNamelessMtxInitEx(mutex);
    if (rc != KV_OK) {
        // On failure `*out` keeps its former value.
        std::free(mutex);
        return rc;
    }
    *out = mutex;
    return KV_OK;
}

KV_CANCELLATION_POINT uint32_t UnixNamelessMtxLock(pthread_mutex_t* mutex, int32_t milliseconds) {
    if (mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    int rc;
    if (milliseconds < 0) {
        rc = pthread_mutex_lock(mutex);
    } else if (milliseconds == 0) {
        rc = pthread_mutex_trylock(mutex);
        // EBUSY means another thread holds it, as the owner's own try succeeds. The pause keeps a
        // caller that polls with 0 from spinning.
        if (rc == EBUSY) {
            Sleep(1);
            return KV_ERR_TIMEOUT;
        }
    } else {
        // pthread_mutex_timedlock takes an absolute time, hence the deadline instead of a
        // duration.
        rc = LinuxTimedWait(static_cast<uint32_t>(milliseconds), [mutex](const timespec& deadline) {
            return pthread_mutex_timedlock(mutex, &deadline);
        });
        if (rc == ETIMEDOUT) {
            return KV_ERR_TIMEOUT;
        }
    }
    return rc == 0 ? KV_OK : KV_ERR_WAIT_FAILED;
}

uint32_t UnixNamelessMtxUnlock(pthread_mutex_t* mutex) {
    if (mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return pthread_mutex_unlock(mutex) == 0 ? KV_OK : KV_ERR_INVALID_PARAM;
}

uint32_t UnixNamelessMtxDeinit(pthread_mutex_t** mutex) {
    if (mutex == nullptr || *mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // No thread may hold or await the mutex now; UnixIpcEndPath ensures this by its reference
    // count.
    pthread_mutex_destroy(*mutex);
    std::free(*mutex);
    *mutex = nullptr;
    return KV_OK;
}
