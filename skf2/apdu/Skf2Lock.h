#pragma once
// The device lock: one connection to the family's tokens at a time among the processes of a
// user. A connection (open, the card's selections and PIN state that its commands build on,
// close) is held whole; what a call does on the host before or after it is not.
//
// The lock is the file "drav_1r99.lock" in the user's lock directory (Skf2LockDir.h), locked
// with open-file-description locks, which also keep apart the threads of one process and go
// with a process that dies. No other user can make, hold or replace it, so no other user
// decides whether a user's calls run or wait. Waiting is bounded: a connection that cannot be
// had within SKF2_LOCK_WAIT_MS is refused as busy, never made without the lock. Two byte
// ranges make the wait fair: a waiter first takes the queue byte, so a holder that lets go
// cannot take the device byte again before the waiter has had it.
//
// "/tmp/zevoded", the file the family's other drivers serialise their token access with
// (flock), is taken as well when it exists as a regular file of the user's or root's (one
// another user put there is passed over), and it is never created, so a user never hands
// another a file that the other's drivers must open. flock needs only a descriptor, so anyone
// who may open the file may hold it: the driver waits for it (within the same bound) only when
// no other user can open it (the user's own, no access for group or others); one others may
// open is tried once and, while another holds it, passed over.
//
// Between users, and beside programs that take neither lock, the kernel decides: it gives a
// token's USB interface to one program at a time, and a connection waits for it within the same
// bound (zr_open_device).
//
// This lock is not the token library's named mutex (a record lock with a wait block that waiters
// sleep on, platform/ipc/UnixLockWait.h), and need not be: the two never guard the same device
// (each library drives its own family of tokens), so neither one's fairness is the other's
// concern. The mutex comes with the token library's object layer (its registry of open files and
// fork guard), which this driver, linking libusb alone, does not carry; and a wait here polls
// anyway, as "/tmp/zevoded" (flock) gives no wake-up to sleep on. A hold is a whole connection,
// and a waiter looks again within 10 ms (Skf2TryUntil), which is small beside a connection's own
// work; the queue byte keeps a holder from taking the device again ahead of a waiter.

constexpr const char* SKF2_LOCK_NAME = "drav_1r99.lock";
constexpr const char* SKF2_SHARED_LOCK_FILE = "/tmp/zevoded";
constexpr int SKF2_LOCK_WAIT_MS = 10000;

enum class EnSkf2Hold {
    kHeld,
    kBusy,        // the wait ran out
    kNoLockFile,  // the user's lock directory or file cannot be had
};

// A hold of the device lock, released when it goes.
class CSkf2DeviceHold {
public:
    CSkf2DeviceHold() = default;
    ~CSkf2DeviceHold() { Release(); }
    CSkf2DeviceHold(const CSkf2DeviceHold&) = delete;
    CSkf2DeviceHold& operator=(const CSkf2DeviceHold&) = delete;

    // Waits at most `waitMs` for the lock.
    EnSkf2Hold Acquire(int waitMs = SKF2_LOCK_WAIT_MS);
    void Release();
    bool held() const { return own_ >= 0; }

private:
    int own_ = -1;     // the user's lock file, its device byte locked
    int shared_ = -1;  // "/tmp/zevoded" under flock, when taken
};
