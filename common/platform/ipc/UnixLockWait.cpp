#include "platform/ipc/UnixLockWait.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace {

constexpr uint32_t kReleases = 0xFFFF;
constexpr uint32_t kOlderSleepers = 1;
constexpr uint32_t kOlderRelease = 2;

// The block lies in a file that every process maps: its words are read and written atomically,
// and the futex waits are not private.
uint32_t Load(const uint32_t* v) {
    return __atomic_load_n(v, __ATOMIC_SEQ_CST);
}

void Store(uint32_t* v, uint32_t value) {
    __atomic_store_n(v, value, __ATOMIC_SEQ_CST);
}

bool Exchange(uint32_t* v, uint32_t* expected, uint32_t value) {
    return __atomic_compare_exchange_n(v, expected, value, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout, uint32_t bits) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, bits);
}

uint16_t Serving(uint32_t turn) {
    return static_cast<uint16_t>(turn >> 16);
}

uint32_t WithServing(uint32_t turn, uint16_t ticket) {
    return (uint32_t{ticket} << 16) | (turn & kReleases);
}

// Tickets 32 apart share a bit: a waiter woken for another's turn looks and sleeps again.
uint32_t TicketBit(uint16_t ticket) {
    return 1u << (ticket % 32);
}

// Whether someone holds a ticket that was not served yet.
bool InLine(const BlkLockWaitTag* wait, uint32_t turn) {
    return static_cast<uint16_t>(Load(&wait->next)) != Serving(turn);
}

void WakeTurn(BlkLockWaitTag* wait, uint32_t bits) {
    Futex(&wait->turn, FUTEX_WAKE_BITSET, INT_MAX, nullptr, bits);
}

// The bits of tickets `from` to `last`.
uint32_t TicketBits(uint16_t from, uint16_t last) {
    const auto span = static_cast<uint16_t>(last - from);
    if (span >= 31) {
        return ~0u;
    }
    uint32_t bits = 0;
    for (uint16_t t = from;; ++t) {
        bits |= TicketBit(t);
        if (t == last) {
            return bits;
        }
    }
}

// Hands the front on from ticket `from` past ticket `last` (the front's own, or the last of those
// who lose their turn with it) to the next ticket whose waiter did not leave, unless someone else
// moved the line first. The new front is woken when `wake` is set (the lock may be free);
// otherwise the holder's release will wake it.
void Advance(BlkLockWaitTag* wait, uint16_t from, uint16_t last, bool wake) {
    uint32_t turn = Load(&wait->turn);
    for (;;) {
        if (Serving(turn) != from) {
            return;
        }
        const auto end = static_cast<uint16_t>(Load(&wait->next));
        const uint32_t gone = Load(&wait->gone);
        uint32_t done = TicketBits(from, last);
        auto to = static_cast<uint16_t>(last + 1);
        while (to != end && (gone & TicketBit(to)) != 0 && (done & TicketBit(to)) == 0) {
            done |= TicketBit(to);
            ++to;
        }
        if (!Exchange(&wait->turn, &turn, WithServing(turn, to))) {
            continue;
        }
        __atomic_fetch_and(&wait->gone, ~done, __ATOMIC_SEQ_CST);
        Store(&wait->passes, 0);
        // A waiter that left just after we looked at its bit sees it is the front and leaves
        // again; one of us moves the line on.
        if (to != end && (Load(&wait->gone) & TicketBit(to)) != 0) {
            from = to;
            last = to;
            turn = Load(&wait->turn);
            continue;
        }
        if (wake) {
            WakeTurn(wait, TicketBit(to));
        }
        return;
    }
}

// Older libraries' sleepers count releases on `word` and sleep on it.
void WakeOlderSleepers(BlkLockWaitTag* wait) {
    uint32_t old = Load(&wait->word);
    while (!Exchange(&wait->word, &old, (old & ~kOlderSleepers) + kOlderRelease)) {
    }
    if ((old & kOlderSleepers) != 0) {
        Futex(&wait->word, FUTEX_WAKE, 1, nullptr, 0);
    }
}

timespec Deadline(uint32_t milliseconds) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += static_cast<time_t>(milliseconds / 1000);
    t.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

}  // namespace

UnixLockWaiter::UnixLockWaiter(BlkLockWaitTag* wait) : wait_(wait) {}

uint32_t UnixLockWaiter::Bit() const {
    return TicketBit(static_cast<uint16_t>(ticket_));
}

bool UnixLockWaiter::MayTake() {
    seen_ = Load(&wait_->turn);
    if (HasTicket()) {
        const auto ahead = static_cast<int16_t>(static_cast<uint16_t>(ticket_) - Serving(seen_));
        if (ahead > 0) {
            return stale_ && seen_ == staleAt_;
        }
        if (ahead == 0) {
            return true;
        }
        ticket_ = -1;  // its turn was skipped: it is a newcomer now
    }
    return !InLine(wait_, seen_) || Load(&wait_->passes) < KV_LOCK_WAIT_PASSES;
}

bool UnixLockWaiter::Taken() {
    const uint32_t turn = Load(&wait_->turn);
    if (HasTicket()) {
        const auto ticket = static_cast<uint16_t>(ticket_);
        const auto ahead = static_cast<int16_t>(ticket - Serving(turn));
        if (ahead == 0) {
            ticket_ = -1;
            Advance(wait_, ticket, ticket, false);
            return true;
        }
        if (ahead > 0) {
            if (!stale_ || turn != staleAt_) {
                // Not its turn after all: it lets go and keeps its place.
                stale_ = false;
                return false;
            }
            // The front left the lock free for a whole slice (gone, or stopped): every ticket
            // ahead of this one loses its turn, and so does this ticket, whose waiter holds the
            // lock now; everyone behind keeps their place. Those ahead are the front and, as a
            // rule, nobody else: a waiter further ahead would have found the same a moment
            // earlier. Tickets of nobody (a block written over) go with them all at once.
            ticket_ = -1;
            Advance(wait_, Serving(turn), ticket, false);
            return true;
        }
        ticket_ = -1;
    }
    if (!InLine(wait_, turn)) {
        return true;
    }
    // Out of turn: only while the front was passed over fewer times than allowed. The count
    // changes only under the lock (or to reserve it), so this cannot overshoot.
    uint32_t passes = Load(&wait_->passes);
    do {
        if (passes >= KV_LOCK_WAIT_PASSES) {
            return false;
        }
    } while (!Exchange(&wait_->passes, &passes, passes + 1));
    return true;
}

bool UnixLockWaiter::ReadyToSleep() {
    if (HasTicket()) {
        return true;
    }
    ticket_ = static_cast<uint16_t>(__atomic_fetch_add(&wait_->next, 1, __ATOMIC_SEQ_CST));
    stale_ = false;
    return false;
}

EnLockSleep UnixLockWaiter::Sleep(uint32_t milliseconds) {
    stale_ = false;
    const timespec deadline = Deadline(milliseconds);
    if (Futex(&wait_->turn, FUTEX_WAIT_BITSET, seen_, &deadline, Bit()) == 0) {
        return EnLockSleep::kWoken;
    }
    if (errno == EAGAIN) {
        return EnLockSleep::kMoved;
    }
    if (errno != ETIMEDOUT || milliseconds < KV_LOCK_WAIT_SLICE_MS) {
        return EnLockSleep::kCut;
    }
    const uint32_t now = Load(&wait_->turn);
    if (Serving(now) == static_cast<uint16_t>(ticket_)) {
        // A front passed over and then kept waiting a whole slice: nobody takes the lock out of
        // turn any more. (One that waited only for the holder of its turn was passed by nobody.)
        if (Load(&wait_->passes) != 0) {
            Store(&wait_->passes, KV_LOCK_WAIT_PASSES);
        }
    } else if (now == seen_) {
        stale_ = true;
        staleAt_ = now;
    }
    return EnLockSleep::kSlice;
}

void UnixLockWaiter::GiveUp() {
    if (!HasTicket()) {
        return;
    }
    const auto ticket = static_cast<uint16_t>(ticket_);
    ticket_ = -1;
    const int16_t ahead = static_cast<int16_t>(ticket - Serving(Load(&wait_->turn)));
    if (ahead < 0) {
        return;
    }
    if (ahead > 0) {
        __atomic_fetch_or(&wait_->gone, TicketBit(ticket), __ATOMIC_SEQ_CST);
        // The front may have been handed on to this ticket meanwhile without seeing the mark.
        if (Serving(Load(&wait_->turn)) != ticket) {
            return;
        }
    }
    Advance(wait_, ticket, ticket, true);
}

void UnixLockWaitReleased(BlkLockWaitTag* wait) {
    WakeOlderSleepers(wait);
    uint32_t turn = Load(&wait->turn);
    uint32_t next = 0;
    do {
        next = (turn & ~kReleases) | ((turn + 1) & kReleases);
    } while (!Exchange(&wait->turn, &turn, next));
    if (InLine(wait, next)) {
        WakeTurn(wait, TicketBit(Serving(next)));
    }
}
