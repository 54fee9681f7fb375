#pragma once
// Waiting for a named mutex without polling, and handing it over fairly.
//
// The mutex itself stays the record lock on byte 2 of its object file, which a dying holder
// loses at once. Beside it, in the same file, a wait block lets the waiters of every process
// sleep on a futex until a holder lets go: a holder that leaves wakes one sleeper and reserves
// the lock for it (the hand-over word), so that a process that lets go and takes the lock again
// at once, or one that just arrives, queues behind the sleepers instead of taking the lock from
// under the one just woken (which would send it back to sleep: a wake and a sleep more, for
// nothing, on every hand-over). A sleeper wakes on its own after a slice, so a holder that died
// (whose lock the kernel dropped without a wake) or a reservation whose sleeper is gone holds
// nobody up for longer than that.
//
// The block is all zero in a new file: no sleeper, nothing reserved.

#include <cstdint>

struct BlkLockWaitTag {
    uint32_t word;     // bit 0: someone may sleep; bits 1..31: count of releases
    uint32_t handoff;  // 1: the lock is reserved for a woken sleeper
};

constexpr uint32_t KV_LOCK_WAIT_OFFSET = 8;  // in a mutex file, after the three lock bytes
constexpr uint32_t KV_LOCK_WAIT_END = KV_LOCK_WAIT_OFFSET + sizeof(BlkLockWaitTag);
constexpr uint32_t KV_LOCK_WAIT_SLICE_MS = 100;

// Whether an acquirer may take the lock now: one that has slept always, a newcomer only while
// no sleeper has it reserved.
bool UnixLockWaitMayTake(const BlkLockWaitTag* wait, bool slept);
// Says that the caller is about to sleep; the value to sleep on.
uint32_t UnixLockWaitAnnounce(BlkLockWaitTag* wait);
// Sleeps until a holder lets go (the word leaves `seen`) or `milliseconds` pass. False when the
// caller did not sleep at all (a holder let go since `seen`): it was not the one woken, so it
// must not take a lock reserved for that one.
bool UnixLockWaitSleep(BlkLockWaitTag* wait, uint32_t seen, uint32_t milliseconds);
// After the caller took the lock: a sleeper that got it ends the reservation, and since more
// may sleep, its own release will wake the next.
void UnixLockWaitTaken(BlkLockWaitTag* wait, bool slept);
// After the caller let go of the lock: wakes one sleeper, reserving the lock for it.
void UnixLockWaitReleased(BlkLockWaitTag* wait);
// A sleeper that gives up without the lock passes a reservation it may hold on.
void UnixLockWaitGiveUp(BlkLockWaitTag* wait, bool slept);
