#pragma once
// The driver-wide lock: one token exchange at a time on the machine. A process mutex
// serialises the threads of a process, an exclusive flock on "/tmp/zevoded" the processes
// (the file is created mode 0644 when missing, never removed, and carries nothing; when it
// cannot be opened the call goes on under the mutex alone).
//
// The file lock is waited for first, holding nothing, and the mutex taken after it: a thread
// or process that holds the lock only ever waits for bounded transfers, never for another
// lock without bound. The lock is not recursive.

constexpr const char* SKF2_LOCK_FILE = "/tmp/zevoded";

// Takes the lock; poolunlock releases it. Every SKF call that talks to a token wraps its
// opening, exchanges and closing in the pair.
void looplook();
void poolunlock();

// Holds the lock for a scope.
class CSkf2DriverLock {
public:
    CSkf2DriverLock() { looplook(); }
    ~CSkf2DriverLock() { poolunlock(); }
    CSkf2DriverLock(const CSkf2DriverLock&) = delete;
    CSkf2DriverLock& operator=(const CSkf2DriverLock&) = delete;
};
