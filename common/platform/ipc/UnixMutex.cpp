#include "platform/ipc/UnixMutex.h"

#include <cstdlib>

#include "platform/os/LinuxGlobalApi.h"
#include "platform/ipc/UnixHandle.h"
#include "platform/ipc/UnixNamelessMtx.h"

namespace {

uint32_t Check(const BlkUnixMutexTag* mutex) {
    if (mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return mutex->magic == KV_MUTEX_MAGIC ? KV_OK : KV_ERR_BAD_HANDLE;
}

UnixHandlePtr<BlkUnixMutexTag> NewHandle() {
    UnixHandlePtr<BlkUnixMutexTag> mutex = UnixNewHandle<BlkUnixMutexTag>();
    if (mutex != nullptr) {
        mutex->magic = KV_MUTEX_MAGIC;
    }
    return mutex;
}

void FreeHandle(BlkUnixMutexTag* mutex) {
    mutex->magic = 0;
    std::free(mutex);
}

// Opens the named mutex's file: size 3 creates it when missing, size 0 opens a live one.
uint32_t OpenNamed(const char* name, uint32_t size, int32_t* created, BlkUnixMutexTag** out) {
    char path[KV_IPC_MAX_PATH];
    if (out == nullptr || FileName2Path(name, KV_IPC_FILE_MUTEX, path, sizeof path) != KV_OK) {
        return KV_ERR_INVALID_PARAM;
    }
    UnixHandlePtr<BlkUnixMutexTag> mutex = NewHandle();
    if (mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    int32_t made = 0;
    // A mutex file that no process holds keeps nothing: its wait block starts anew.
    uint32_t rc = FileOpen(path, size, 1, &made, &mutex->file);
    if (rc != KV_OK) {
        if (size == 0) {
            return rc == KV_ERR_NOT_EXIST ? KV_ERR_NOT_EXIST : KV_ERR_OPEN_FAILED;
        }
        return KV_ERR_OPEN_FAILED;
    }
    mutex->created = static_cast<uint32_t>(made);
    if (created != nullptr) {
        *created = made;
    }
    *out = mutex.release();
    return KV_OK;
}

// A process-local mutex keeps its owner and count beside it, so that a release by a thread
// that does not hold it is refused without asking the thread library to unlock.
uint32_t LocalWait(BlkUnixMutexTag* mutex, int32_t milliseconds) {
    const uint32_t rc = UnixNamelessMtxLock(mutex->mutex, milliseconds);
    if (rc == KV_OK) {
        __atomic_store_n(&mutex->lock.owner, GetCurrentThreadId(), __ATOMIC_RELAXED);
        mutex->lock.count += 1;
    }
    return rc;
}

uint32_t LocalRelease(BlkUnixMutexTag* mutex) {
    // Only the holder may find itself the owner; for any other thread the word is stale.
    if (__atomic_load_n(&mutex->lock.owner, __ATOMIC_RELAXED) != GetCurrentThreadId() ||
        mutex->lock.count == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (--mutex->lock.count == 0) {
        __atomic_store_n(&mutex->lock.owner, uint64_t{0}, __ATOMIC_RELAXED);
    }
    return UnixNamelessMtxUnlock(mutex->mutex);
}

}  // namespace

uint32_t UnixMtxCreate(const char* name, int32_t* created, BlkUnixMutexTag** out) {
    if (out == nullptr || created == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (name != nullptr && *name != '\0') {
        return OpenNamed(name, KV_MUTEX_FILE_SIZE, created, out);
    }
    UnixHandlePtr<BlkUnixMutexTag> mutex = NewHandle();
    if (mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (UnixNamelessMtxInit(&mutex->mutex) != KV_OK) {
        return KV_ERR_OPEN_FAILED;
    }
    mutex->local = 1;
    *created = 0;
    *out = mutex.release();
    return KV_OK;
}

uint32_t UnixMtxOpen(const char* name, BlkUnixMutexTag** out) {
    return OpenNamed(name, 0, nullptr, out);
}

uint32_t UnixMtxWait(BlkUnixMutexTag* mutex, int32_t milliseconds) {
    const uint32_t rc = Check(mutex);
    if (rc != KV_OK) {
        return rc;
    }
    if (GetCurrentThreadId() == 0) {
        return KV_ERR_IPC_STATE;
    }
    if (mutex->local) {
        return LocalWait(mutex, milliseconds);
    }
    return FileMutexWait(mutex->file, &mutex->lock, milliseconds);
}

uint32_t UnixMtxRelease(BlkUnixMutexTag* mutex) {
    const uint32_t rc = Check(mutex);
    if (rc != KV_OK) {
        return rc;
    }
    if (mutex->local) {
        return LocalRelease(mutex);
    }
    return FileMutexRelease(mutex->file, &mutex->lock);
}

// Only the holder can find itself the owner, so the count it reads is its own and stable.
uint32_t UnixMtxHoldCount(const BlkUnixMutexTag* mutex, uint32_t* count) {
    const uint32_t rc = Check(mutex);
    if (rc != KV_OK) {
        return rc;
    }
    if (count == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const bool mine = __atomic_load_n(&mutex->lock.owner, __ATOMIC_ACQUIRE) == GetCurrentThreadId();
    *count = mine ? __atomic_load_n(&mutex->lock.count, __ATOMIC_ACQUIRE) : 0;
    return KV_OK;
}

uint32_t UnixMtxDestroy(BlkUnixMutexTag* mutex) {
    const uint32_t rc = Check(mutex);
    if (rc != KV_OK) {
        return rc;
    }
    if (mutex->local) {
        UnixNamelessMtxDeinit(&mutex->mutex);
    } else {
        // A lock still held through this handle is let go first; other handles of the
        // same file in this process would otherwise queue for it forever.
        while (__atomic_load_n(&mutex->lock.count, __ATOMIC_ACQUIRE) != 0 &&
               FileMutexRelease(mutex->file, &mutex->lock) == KV_OK) {
        }
        const uint32_t closed = FileClose(mutex->file);
        if (closed != KV_OK) {
            return closed;
        }
    }
    FreeHandle(mutex);
    return KV_OK;
}

uint32_t UnixMtxGetFlag(BlkUnixMutexTag* mutex, uint32_t* created) {
    const uint32_t rc = Check(mutex);
    if (rc != KV_OK) {
        return rc;
    }
    if (created == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *created = mutex->created;
    return KV_OK;
}
