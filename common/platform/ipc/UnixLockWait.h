#pragma once
// Waiting for a named mutex without polling and without starving anyone.
//
// The mutex itself is the record lock on byte 2 of its object file, which a dying holder loses at
// once. Beside it, in the same file, a wait block of two words tells waiters when to try:
//   - `releases` counts the holders that let go. A waiter that finds the lock taken sleeps on it (a
//     futex) and a holder that lets go wakes one sleeper; the kernel wakes sleepers in the order
//     they went to sleep, so they form a line without any ticket.
//   - `reserved` keeps the lock for one waiter. A release that wakes a sleeper of the line marks
//     the wake there, and nobody wakes another until that sleeper comes: when it runs, it writes
//     its own name over the mark and takes the lock, or, if the lock was taken meanwhile, sleeps
//     until the holder lets go, which wakes it alone. Ahead of a marked sleeper one hold may begin
//     (the mark then says so, and nobody else tries): a process that runs while the woken one
//     waits for a CPU keeps the device working. A waiter that slept a whole slice reserves the
//     lock as well, when no reservation stands.
//
// The bound: between two wakes of the line lie at most three holds, the one that began before
// the mark, the one allowed ahead of the woken sleeper and that sleeper's own. A waiter with k
// sleepers ahead of it in the line is woken by the k + 1st wake at the latest (one more if a woken
// waiter was on its way when it came), so a round of the line costs it at most 3 (k + 2) holds of
// others: with n processes, at most 3 n. A waiter starts a round over at the end of the line when
// its sleep is refused because a hold ended in the instant between its look and its sleep, when
// its wake finds another's reservation standing, or when its sleep runs out a whole slice (then
// it reserves the lock when it can); how often that happens depends on how short the holds are
// and how busy the CPUs.
//
// A reservation names a process and its start time; it is honoured only while that process runs,
// which the others look up in /proc when they find it: one of a process that is gone or stopped,
// or a later process given the same id, counts as none and is cleared by the next taker. One that
// lets nothing happen for a whole slice (no release while a waiter slept) is not waited for either:
// its waiter does not come, or the block was written over.
//
// Exclusion is the record lock's alone: the block is a hint about whom to wake and who tries. A
// block that says something wrong (left by a process that died, or written over) costs at most a
// slice of waiting, never a second holder: every sleep ends after a slice and a reservation or
// mark that let nothing happen meanwhile is then passed by. A file of the older layout (whose
// block began with an older futex word and reservation, then a ticket line) is read the same way:
// its first two words are taken for a reservation, which names no running process of that start
// time (or, at worst, is passed by after a slice), and its third for the count of releases, which
// may hold any value; the words after it lie beyond the block.
//
// The block is all zero in a new file: nobody waits and nothing is reserved.

#include <cstdint>

struct BlkLockWaitTag {
    // The waiter the lock is kept for (UnixLockWaitReservation), or the mark of a wake; 0 none.
    uint64_t reserved;
    uint32_t releases;  // the futex: the count of releases
};

constexpr uint32_t KV_LOCK_WAIT_OFFSET = 8;  // in a mutex file, after the three lock bytes
constexpr uint32_t KV_LOCK_WAIT_END = KV_LOCK_WAIT_OFFSET + sizeof(BlkLockWaitTag);
constexpr uint32_t KV_LOCK_WAIT_SLICE_MS = 100;

enum class EnLockSleep {
    kWoken,  // a holder let go and woke this waiter
    kMoved,  // a holder let go before the waiter slept: it did not sleep
    kSlice,  // a whole slice passed
    kCut,    // a shorter sleep ended, or a signal cut it short
};

// One acquirer's wait, from its first try until it takes the lock or gives up. The caller tries
// the lock whenever MayTake says so, and otherwise (or when the try failed) sleeps.
class UnixLockWaiter {
public:
    explicit UnixLockWaiter(BlkLockWaitTag* wait);

    // Whether the lock is this waiter's to try now.
    bool MayTake();
    // After the caller took the lock: false when it was kept for another since MayTake looked
    // (the caller lets go again and keeps waiting).
    bool Taken();
    // After a try that failed or was not allowed: sleeps until a release wakes it or
    // `milliseconds` pass. A waiter woken, or that slept a whole slice, reserves the lock first
    // when it can.
    EnLockSleep Sleep(uint32_t milliseconds);
    // The caller stops waiting without the lock: its reservation, if any, goes.
    void GiveUp();

private:
    void Reserve();
    bool Ignored(uint64_t reserved) const;

    BlkLockWaitTag* wait_;
    uint32_t seen_ = 0;   // the count of releases as the last MayTake found it
    uint64_t mine_ = 0;   // the reservation this waiter holds; 0 none
    bool woken_ = false;  // its last sleep was ended by a wake of the line
    bool due_ = false;    // woken, or slept a whole slice: it reserves when it can
    uint64_t stale_ = 0;  // a reservation that stood through a whole slice without a release
};

// How a reservation names a waiter's process: its id and the low bits of its start time (in
// clock ticks since boot), so that a later process given the same id is not taken for it.
uint64_t UnixLockWaitReservation(uint32_t pid, uint64_t startTicks);

// After the caller let go of the lock: wakes the reserved waiter, or else the first sleeper.
void UnixLockWaitReleased(BlkLockWaitTag* wait);
