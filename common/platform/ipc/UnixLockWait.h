#pragma once
// Waiting for a named mutex without polling, without convoys and without starving anyone.
//
// The mutex itself stays the record lock on byte 2 of its object file, which a dying holder
// loses at once. Beside it, in the same file, a wait block keeps the waiters of every process in
// line: a waiter that finds the lock taken draws a ticket and sleeps on a futex until its turn
// comes; the ticket being served is the front of the line, and every holder that lets go wakes
// the front. A released lock is not kept for the front, though: a process that runs and wants it
// (the one that just let go, or one that just arrives, without a ticket) may take it ahead of
// the front, so the token never sits idle while a woken process waits to be scheduled. Each such
// take passes the front over; after a few passes, or once a front passed over has waited a whole
// slice, the lock is reserved for the front alone and processes without a ticket draw one. So every
// waiter is served after at most a few holds per ticket ahead of its own, and a holder that lets
// go and comes back at once keeps the lock (and the device) for a few holds instead of paying a
// sleep and a wake-up for each.
//
// Everything in the block is a hint about whom to wake and who may take; exclusion is the
// record lock's alone, so a block that says something wrong (left by a process that died, or
// written by an older library sharing the file) can cost a slice or two of waiting, never a
// second holder. Every sleep ends after a slice: a holder that died (whose lock the kernel
// dropped without a wake) holds nobody up for longer; a front that has not taken a free lock for
// a whole slice (gone, or stopped) loses its turn, and the waiter that found it so takes the lock.
// Every ticket ahead of that waiter's goes with the front's (as a rule there is none: a waiter
// further ahead finds the same a moment earlier), and everyone behind keeps their place, so a
// front merely slow to get a CPU costs only itself its turn, and a block written over with tickets
// that nobody holds costs one slice, not one per ticket.
//
// Libraries before the line slept on `word` and reserved the lock for the sleeper they woke with
// `handoff`; releases here still wake their sleepers, and they never touch the line, so a mix of
// both on one file waits at worst a slice here and there.
//
// The block is all zero in a new file: nobody in line.

#include <cstdint>

struct BlkLockWaitTag {
    uint32_t word;     // older libraries' futex: bit 0 one may sleep; bits 1..31 count of releases
    uint32_t handoff;  // older libraries' reservation for the sleeper they woke
    uint32_t turn;     // the futex of the line: bits 16..31 the ticket served, 0..15 releases
    uint32_t next;     // the next ticket to draw (its low 16 bits)
    uint32_t passes;   // takes out of turn since the front's turn began
    uint32_t gone;     // bit t % 32: ticket t left the line before its turn
};

constexpr uint32_t KV_LOCK_WAIT_OFFSET = 8;  // in a mutex file, after the three lock bytes
constexpr uint32_t KV_LOCK_WAIT_END = KV_LOCK_WAIT_OFFSET + sizeof(BlkLockWaitTag);
constexpr uint32_t KV_LOCK_WAIT_SLICE_MS = 100;
// Takes out of turn after which the lock is the front's alone.
constexpr uint32_t KV_LOCK_WAIT_PASSES = 4;

enum class EnLockSleep {
    kWoken,  // a holder let go for this waiter's turn
    kMoved,  // the line moved before the waiter slept: it did not sleep
    kSlice,  // a whole slice passed
    kCut,    // a shorter sleep ended, or a signal cut it short
};

// One acquirer's wait, from its first try until it takes the lock or gives up. The caller
// tries the lock whenever MayTake says so, and otherwise sleeps once ReadyToSleep says so.
class UnixLockWaiter {
public:
    explicit UnixLockWaiter(BlkLockWaitTag* wait);

    // Whether the lock is this waiter's to try now.
    bool MayTake();
    // After the caller took the lock: false when it took it out of turn although the front
    // was passed over often enough since, or before its ticket's turn came (the caller lets go
    // again and keeps waiting).
    bool Taken();
    // After a try that failed or was not allowed: false when the caller should try once more
    // first (it just drew its ticket).
    bool ReadyToSleep();
    // Sleeps until a holder lets go for this waiter's turn or `milliseconds` pass.
    EnLockSleep Sleep(uint32_t milliseconds);
    // The caller stops waiting without the lock: its ticket leaves the line.
    void GiveUp();

private:
    bool HasTicket() const { return ticket_ >= 0; }
    uint32_t Bit() const;

    BlkLockWaitTag* wait_;
    int32_t ticket_ = -1;  // none yet
    uint32_t seen_ = 0;    // the line as the last MayTake found it
    // The line had not moved for a whole slice while this waiter slept: its front is gone,
    // unless the line moved from `staleAt_` since.
    bool stale_ = false;
    uint32_t staleAt_ = 0;
};

// After the caller let go of the lock: wakes the front of the line.
void UnixLockWaitReleased(BlkLockWaitTag* wait);
