#include "platform/ipc/UnixLockWait.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/ipc/UnixIpcUtils.h"

namespace {

// The sleepers of the line and the candidates sleep on the one futex, told apart by these bits,
// so that a release wakes the ones it means.
constexpr uint32_t kLine = 1;
constexpr uint32_t kCandidates = 2;

// The low word of a mark, which no process id reaches; its high word is the count of releases
// at the wake it marks.
constexpr uint32_t kWoken = 0xFFFFFFFF;   // a sleeper of the line was woken and has not come yet
constexpr uint32_t kPassed = 0xFFFFFFFE;  // ... and one hold began ahead of it since

uint64_t Mark(uint32_t kind, uint64_t count) {
    return (count << 32) | kind;
}

uint32_t Kind(uint64_t reserved) {
    return static_cast<uint32_t>(reserved);
}

bool IsMark(uint64_t reserved) {
    return Kind(reserved) >= kPassed;
}

// The clock tick a reservation's wait began.
uint32_t Since(uint64_t reserved) {
    return static_cast<uint32_t>(reserved >> 32);
}

// The block lies in a file that every process maps: its words are read and written atomically,
// and the futex waits are not private.
template <typename T>
T Load(const T* v) {
    return __atomic_load_n(v, __ATOMIC_SEQ_CST);
}

bool Exchange(uint64_t* v, uint64_t expected, uint64_t value) {
    return __atomic_compare_exchange_n(v, &expected, value, false, __ATOMIC_SEQ_CST,
                                       __ATOMIC_SEQ_CST);
}

long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout, uint32_t bits) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, bits);
}

long Wake(BlkLockWaitTag* wait, uint32_t bits, int count) {
    return Futex(&wait->releases, FUTEX_WAKE_BITSET, static_cast<uint32_t>(count), nullptr, bits);
}

// Whether `a` began waiting before `b` (ticks compared across their wrap).
bool Earlier(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) < 0;
}

// Whether the waiter a reservation names runs: the process exists, started no later than its
// wait began, and is neither stopped nor a zombie.
bool Honoured(uint64_t reserved) {
    const uint32_t pid = Kind(reserved);
    char state = 0;
    uint64_t started = 0;
    return pid != 0 && pid <= INT_MAX && GetProcessState(pid, &state, &started) == KV_OK &&
           !Earlier(Since(reserved), static_cast<uint32_t>(started)) && state != 'T' &&
           state != 't' && state != 'Z' && state != 'X' && state != 'x';
}

// The clock tick since boot now, in the unit of a process's start time in /proc.
uint64_t BootTicks() {
    static const long perSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const long ticks = perSecond > 0 ? perSecond : 100;
    return static_cast<uint64_t>(now.tv_sec) * static_cast<uint64_t>(ticks) +
           static_cast<uint64_t>(now.tv_nsec / (1000000000L / ticks));
}

// Wakes the candidates, or else the first sleeper of the line, marking the wake so that nobody
// wakes others before one of them comes; no mark stays when nobody slept.
void WakeNext(BlkLockWaitTag* wait, uint32_t count) {
    if (Exchange(&wait->reserved, 0, Mark(kWoken, count)) &&
        Wake(wait, kCandidates, INT_MAX) == 0 && Wake(wait, kLine, 1) == 0 &&
        !Exchange(&wait->reserved, Mark(kWoken, count), 0)) {
        Exchange(&wait->reserved, Mark(kPassed, count), 0);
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

UnixLockWaiter::UnixLockWaiter(BlkLockWaitTag* wait)
    : wait_(wait), name_(UnixLockWaitReservation(static_cast<uint32_t>(getpid()), BootTicks())) {}

bool UnixLockWaiter::MayTake() {
    // The count first: a release after this look wakes the sleep that follows, or keeps it from
    // beginning.
    seen_ = Load(&wait_->releases);
    const uint64_t reserved = Load(&wait_->reserved);
    if (reserved != stale_) {
        stale_ = 0;  // it moved on since
    }
    // A woken sleeper that could not put its name over its mark comes all the same.
    return reserved == 0 || reserved == name_ || Kind(reserved) == kWoken ||
           (woken_ && IsMark(reserved)) || Ignored(reserved);
}

bool UnixLockWaiter::Ignored(uint64_t reserved) {
    // One that let nothing happen for a whole slice is not waited for any longer: its waiter does
    // not come (or the block was written over).
    if (reserved == stale_) {
        return true;
    }
    if (IsMark(reserved) || reserved == honoured_) {
        return false;
    }
    // Looked up once a slice: the look lies between this waiter's look at the count of releases
    // and its sleep, which a release in between refuses.
    if (!Honoured(reserved)) {
        return true;
    }
    honoured_ = reserved;
    return false;
}

// Whether a candidate's reservation gives way to this waiter: a mark, or one of a waiter that
// began later, or of nobody.
bool UnixLockWaiter::Yields(uint64_t reserved) {
    return reserved == 0 || IsMark(reserved) ||
           (reserved != name_ && Earlier(Since(name_), Since(reserved))) || Ignored(reserved);
}

bool UnixLockWaiter::Taken() {
    for (;;) {
        const uint64_t reserved = Load(&wait_->reserved);
        if (reserved == 0) {
            return true;
        }
        if (woken_ && IsMark(reserved)) {
            if (Exchange(&wait_->reserved, reserved, 0)) {
                return true;
            }
            continue;
        }
        if (Kind(reserved) == kWoken) {
            // The one hold allowed ahead of the woken sleeper.
            if (Exchange(&wait_->reserved, reserved, Mark(kPassed, reserved >> 32))) {
                return true;
            }
            continue;
        }
        // Its own, or one of nobody: a release sees a reservation and wakes the candidates, so
        // it goes at once.
        if (reserved == name_ || Ignored(reserved)) {
            if (Exchange(&wait_->reserved, reserved, 0)) {
                return true;
            }
            continue;
        }
        return false;  // kept for another since this waiter looked
    }
}

void UnixLockWaiter::Reserve() {
    // A candidate takes a mark, or the place of one that began waiting later; otherwise it waits
    // for the reservation to be free, or to be found of nobody.
    uint64_t reserved = Load(&wait_->reserved);
    while (reserved != name_ && Yields(reserved) && !Exchange(&wait_->reserved, reserved, name_)) {
        reserved = Load(&wait_->reserved);
    }
}

EnLockSleep UnixLockWaiter::Sleep(uint32_t milliseconds) {
    woken_ = false;
    if (candidate_) {
        Reserve();
    }
    const uint64_t reserved = Load(&wait_->reserved);
    const timespec deadline = Deadline(milliseconds);
    // The reserved waiter sleeps with the candidates: a release wakes them all.
    if (Futex(&wait_->releases, FUTEX_WAIT_BITSET, seen_, &deadline,
              candidate_ || reserved == name_ ? kCandidates : kLine) == 0) {
        // Woken for its turn: it claims the lock at once, as it runs now. One that finds its turn
        // kept for an earlier waiter goes by when it began waiting from then on.
        woken_ = true;
        Reserve();
        candidate_ = candidate_ || Load(&wait_->reserved) != name_;
        return EnLockSleep::kWoken;
    }
    if (errno == EAGAIN) {
        return EnLockSleep::kMoved;
    }
    if (errno == ETIMEDOUT && milliseconds >= KV_LOCK_WAIT_SLICE_MS) {
        candidate_ = true;
        honoured_ = 0;
        if (reserved != 0 && reserved != name_ && Load(&wait_->reserved) == reserved &&
            Load(&wait_->releases) == seen_) {
            stale_ = reserved;
        }
        return EnLockSleep::kSlice;
    }
    return EnLockSleep::kCut;
}

void UnixLockWaiter::GiveUp() {
    if (Exchange(&wait_->reserved, name_, 0)) {
        // A release meanwhile may have woken only this waiter: the next comes in its place.
        WakeNext(wait_, Load(&wait_->releases));
    }
}

uint64_t UnixLockWaitReservation(uint32_t pid, uint64_t sinceTicks) {
    return (sinceTicks << 32) | pid;
}

void UnixLockWaitReleased(BlkLockWaitTag* wait) {
    const uint32_t count = __atomic_add_fetch(&wait->releases, 1, __ATOMIC_SEQ_CST);
    const uint64_t reserved = Load(&wait->reserved);
    if (reserved == 0) {
        WakeNext(wait, count);
    } else if (!IsMark(reserved)) {
        // The reserved waiter and every other candidate, which may have begun earlier.
        Wake(wait, kCandidates, INT_MAX);
    }
    // Under a mark a woken waiter is on its way.
}
