#pragma once
// A lock object over the library's mutexes: named (shared by the user's processes) or, without
// a name, local to the process. Lock waits without limit; both calls report success as true.

#include "platform/ipc/KvMutex.h"

class CLock {
public:
    explicit CLock(const char* name = nullptr);
    ~CLock();
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    bool Lock();
    bool Unlock();

private:
    BlkUnixMutexTag* mutex_ = nullptr;
};

// Holds a CLock for the life of a scope.
class CLockGuard {
public:
    explicit CLockGuard(CLock& lock) : lock_(lock), held_(lock.Lock()) {}
    ~CLockGuard() {
        if (held_) {
            lock_.Unlock();
        }
    }
    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

    bool Held() const { return held_; }

private:
    CLock& lock_;
    bool held_;
};
