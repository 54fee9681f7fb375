#pragma once
// Object files: the files behind named mutexes and shared memory, and their locks.
//
// Three single-byte record locks give an object file its meaning across processes:
// byte 0 (write, "sync") serialises create/open/close decisions, byte 1 (read, "share") is
// held by every process that has the object open (no other holder: the object is stale, its
// users are gone), byte 2 (write, "lock") is the mutex itself. Record locks vanish with their
// process, so a dead holder's lock is free at once.
//
// A new object file is made nameless, given its share lock and its size, and only then linked
// under its name: a creator that dies at any point leaves nothing half made. An empty file
// that nobody holds (left by other software or by hand) counts as stale like any other.

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixShareDataManger.h"

// Ownership of a lock through one handle: the thread and its recursion count.
struct BlkLockOwnerTag {
    uint64_t owner;
    uint32_t count;
};

// Opens an object file. size > 0 creates it when missing (taking over a stale one, whose
// content is zeroed when resetStale is set) and grows a shorter one; size 0 opens a live one
// only (missing or stale: KV_ERR_NOT_EXIST). *created is 1 when this call made the object or
// took it over. Other failures: KV_ERR_OPEN_FAILED; no registry or memory: KV_ERR_NO_MEMORY.
uint32_t FileOpen(const char* path, uint32_t size, uint32_t resetStale, int32_t* created,
                  BlkFileInfoTag** out);
// Drops one reference; the process's last reference closes the descriptor, and the last
// process removes the file. A failure leaves the entry open.
//
// An entry belongs to the process that opened it: in a forked child, closing and locking it
// give KV_ERR_BAD_HANDLE (the child opens the object anew).
uint32_t FileClose(BlkFileInfoTag* file);

// Takes the lock byte, recursively per thread and owner record, with the library's waiting
// rule (negative: no limit, 0: one try). A mutex file's waiters sleep on its wait block
// (UnixLockWait.h); other object files are tried once a millisecond. KV_ERR_TIMEOUT or
// KV_ERR_WAIT_FAILED on failure.
uint32_t FileMutexWait(BlkFileInfoTag* file, BlkLockOwnerTag* owner, int32_t milliseconds);
// KV_ERR_NOT_OWNER for a thread that does not hold it; KV_ERR_UNLOCK_FAILED when the byte
// could not be unlocked (the count is kept).
uint32_t FileMutexRelease(BlkFileInfoTag* file, BlkLockOwnerTag* owner);

// The file's current length; 0 when it cannot be read.
uint32_t FileCurrentLength(const BlkFileInfoTag* file);

// Marks: single-byte share locks past the three above, by which the users of an object file tell
// which of them are alive: a process holds mark i while it keeps something that i stands for, and
// a mark that no other process holds belongs to none that lives (a dead holder's is free at once).
// Marks are per process, not per thread or entry; a forked child holds none of its parent's.
constexpr uint32_t KV_FILE_MARKS = 4096;
// Takes (hold) or lets go of a mark; KV_ERR_INVALID_PARAM for a mark out of range,
// KV_ERR_BAD_HANDLE for an entry of the process this one was forked from, KV_ERR_WAIT_FAILED or
// KV_ERR_UNLOCK_FAILED when the lock could not be set or released.
uint32_t FileMarkHold(BlkFileInfoTag* file, uint32_t mark, bool hold);
// Whether a process other than this one holds the mark.
bool FileMarkHeldByOther(const BlkFileInfoTag* file, uint32_t mark);
