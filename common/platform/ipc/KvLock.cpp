/*
 * Turns mutex result codes into booleans; after a failed creation the mutex stays null and Lock
 * and Unlock return false.
 */
#include "platform/ipc/KvLock.h"

CLock::CLock(const char* name) {
    if (KvMutexCreate(name, &mutex_) != KV_OK) {
        mutex_ = nullptr;
    }
}

CLock::~CLock() {
    if (mutex_ != nullptr) {
        KvMutexDestroy(mutex_);
    }
}

bool CLock::Lock() {
    return mutex_ != nullptr && KvMutexWait(mutex_, -1) == KV_OK;
}

bool CLock::Unlock() {
    return mutex_ != nullptr && KvMutexRelease(mutex_) == KV_OK;
}
