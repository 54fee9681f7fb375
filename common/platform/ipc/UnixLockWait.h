#pragma once
// Waiting for a named mutex without polling and without starving anyone.
//
// The mutex itself is the record lock on byte 2 of its object file, which a dying holder loses at
// once. Beside it, in the same file, a wait block of two words tells waiters when to try:
//   - `releases` counts the holders that let go. A waiter that finds the lock taken sleeps on it (a
//     futex) and a holder that lets go wakes one sleeper of the line; the kernel wakes sleepers in
//     the order they went to sleep, so they form a line without any ticket.
//   - `reserved` keeps the lock for one waiter. A release that wakes a sleeper of the line marks
//     the wake there, and nobody wakes another until that sleeper comes: when it runs, it writes
//     its own name over the mark and takes the lock, or, if the lock was taken meanwhile, sleeps
//     until the holder lets go. Ahead of a marked sleeper one hold may begin (the mark then says
//     so, and nobody else tries): a process that runs while the woken one waits for a CPU keeps
//     the device working.
//
// A waiter that slept a whole slice, or whose wake found its turn kept for an earlier waiter, has
// lost its place in the line: it is a candidate from then on. Candidates sleep apart from the
// line with the reserved waiter, a release wakes them all (and the line only when there are
// none), and a candidate that began waiting earlier writes its name over the reservation of one
// that began later: candidates go in the order they began waiting, whatever order the kernel
// woke them in. A reservation names the waiter's process and the clock tick its wait began.
//
// The bound, in holds of others that begin while the waiter runs (a woken waiter that waits for a
// CPU cannot claim its turn): in the line, between two wakes lie at most three holds (the one
// that began before the mark, the one allowed ahead of the woken sleeper and that sleeper's own),
// so a waiter with k sleepers ahead of it waits at most 3 (k + 2) holds until it is woken or its
// slice ends. As a candidate, it waits at most three holds for each waiter that began waiting
// before it and three for its own turn. With n processes: at most 6 (n + 1) holds of others.
//
// A reservation is honoured only while the process it names runs, which a waiter looks up in /proc
// when it finds it (once a slice for the same reservation): one of a process that is gone or
// stopped, or that names a process started after the wait it records began (a later process given
// the same id), counts as none and is cleared by the next taker. One that lets nothing happen for a
// whole slice (no release while a waiter slept) is not waited for either: its waiter does not come,
// or the block was written over.
//
// Exclusion is the record lock's alone: the block is a hint about whom to wake and who tries. A
// block that says something wrong (left by a process that died, or written over) costs at most a
// slice of waiting, never a second holder: every sleep ends after a slice and a reservation or
// mark that let nothing happen meanwhile is then passed by. A file of the older layout (whose
// block began with an older futex word and reservation, then a ticket line) is read the same way:
// its first two words are taken for a reservation, which names no running process (or, at worst,
// is passed by after a slice), and its third for the count of releases, which may hold any value;
// the words after it lie beyond the block.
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
    // `milliseconds` pass. A candidate reserves the lock first when it can.
    EnLockSleep Sleep(uint32_t milliseconds);
    // The caller stops waiting without the lock: its reservation, if any, goes.
    void GiveUp();

private:
    void Reserve();
    bool Ignored(uint64_t reserved);
    bool Yields(uint64_t reserved);

    BlkLockWaitTag* wait_;
    uint64_t name_;           // its reservation (UnixLockWaitReservation)
    uint32_t seen_ = 0;       // the count of releases as the last MayTake found it
    bool woken_ = false;      // its last sleep was ended by a wake
    bool candidate_ = false;  // it lost its place in the line: it reserves when it can
    uint64_t stale_ = 0;      // a reservation that stood through a whole slice without a release
    uint64_t honoured_ = 0;   // a reservation found of a running waiter in this slice
};

// How a reservation names a waiter: its process's id and the clock tick since boot (the unit of a
// process's start time in /proc) at which its wait began. A later process given the same id
// started after that tick, which tells it apart.
uint64_t UnixLockWaitReservation(uint32_t pid, uint64_t sinceTicks);

// After the caller let go of the lock: wakes the reserved waiter and the candidates, or else the
// first sleeper of the line.
void UnixLockWaitReleased(BlkLockWaitTag* wait);
