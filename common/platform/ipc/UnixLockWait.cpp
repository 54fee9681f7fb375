#include "platform/ipc/UnixLockWait.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

#include "platform/ipc/UnixIpcUtils.h"

namespace {

// The sleepers of the line and the reserved waiter sleep on the one futex, told apart by these
// bits, so that a release wakes the one it means.
constexpr uint32_t kLine = 1;
constexpr uint32_t kReserved = 2;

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

long Wake(BlkLockWaitTag* wait, uint32_t bits) {
    return Futex(&wait->releases, FUTEX_WAKE_BITSET, 1, nullptr, bits);
}

// Whether the waiter a reservation names runs: the process exists, started when the reservation
// says, and is neither stopped nor a zombie.
bool Honoured(uint64_t reserved) {
    const uint32_t pid = Kind(reserved);
    char state = 0;
    uint64_t started = 0;
    return pid != 0 && pid <= INT_MAX && GetProcessState(pid, &state, &started) == KV_OK &&
           UnixLockWaitReservation(pid, started) == reserved && state != 'T' && state != 't' &&
           state != 'Z' && state != 'X' && state != 'x';
}

// This process's reservation, looked up once (and again in a forked child); 0 when its start time
// cannot be read.
uint64_t OwnReservation() {
    static uint64_t own = 0;
    const auto pid = static_cast<uint32_t>(getpid());
    uint64_t cached = Load(&own);
    uint64_t started = 0;
    if (Kind(cached) != pid && GetProcessState(pid, nullptr, &started) == KV_OK) {
        cached = UnixLockWaitReservation(pid, started);
        __atomic_store_n(&own, cached, __ATOMIC_SEQ_CST);
    }
    return Kind(cached) == pid ? cached : 0;
}

// Wakes the first sleeper of the line, marking the wake so that nobody wakes another before it
// comes; no mark stays when nobody slept.
void WakeLine(BlkLockWaitTag* wait, uint32_t count) {
    if (Exchange(&wait->reserved, 0, Mark(kWoken, count)) && Wake(wait, kLine) == 0 &&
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

UnixLockWaiter::UnixLockWaiter(BlkLockWaitTag* wait) : wait_(wait) {}

bool UnixLockWaiter::MayTake() {
    // The count first: a release after this look wakes the sleep that follows, or keeps it from
    // beginning.
    seen_ = Load(&wait_->releases);
    const uint64_t reserved = Load(&wait_->reserved);
    if (mine_ != 0 && reserved != mine_) {
        mine_ = 0;  // taken over while this waiter was stopped: it reserves again
    }
    if (reserved != stale_) {
        stale_ = 0;  // it moved on since
    }
    // A woken sleeper that could not put its name over its mark comes all the same.
    return reserved == 0 || reserved == mine_ || Kind(reserved) == kWoken ||
           (woken_ && IsMark(reserved)) || Ignored(reserved);
}

bool UnixLockWaiter::Ignored(uint64_t reserved) const {
    // One that let nothing happen for a whole slice is not waited for any longer: its waiter does
    // not come (or the block was written over).
    return reserved == stale_ || (!IsMark(reserved) && !Honoured(reserved));
}

bool UnixLockWaiter::Taken() {
    for (;;) {
        const uint64_t reserved = Load(&wait_->reserved);
        if (reserved == 0) {
            mine_ = 0;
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
        // Its own, or one of nobody: a release sees a reservation and wakes its waiter alone, so
        // it goes at once.
        if (reserved == mine_ || Ignored(reserved)) {
            mine_ = 0;
            if (Exchange(&wait_->reserved, reserved, 0)) {
                return true;
            }
            continue;
        }
        return false;  // kept for another since this waiter looked
    }
}

void UnixLockWaiter::Reserve() {
    const uint64_t mine = OwnReservation();
    if (mine == 0) {
        return;  // nobody could tell it runs
    }
    const uint64_t reserved = Load(&wait_->reserved);
    // A woken sleeper takes the mark of its wake; a waiter passed over otherwise waits for the
    // reservation to be free, or to be found of nobody.
    if ((reserved == 0 || (woken_ && IsMark(reserved)) || Ignored(reserved)) &&
        Exchange(&wait_->reserved, reserved, mine)) {
        mine_ = mine;
    }
}

EnLockSleep UnixLockWaiter::Sleep(uint32_t milliseconds) {
    woken_ = false;
    if (due_ && mine_ == 0) {
        Reserve();
    }
    const uint64_t reserved = Load(&wait_->reserved);
    const timespec deadline = Deadline(milliseconds);
    if (Futex(&wait_->releases, FUTEX_WAIT_BITSET, seen_, &deadline,
              mine_ != 0 ? kReserved : kLine) == 0) {
        // Woken for its turn: it keeps the lock for itself at once, as it runs now.
        due_ = true;
        woken_ = mine_ == 0;
        if (woken_) {
            Reserve();
        }
        return EnLockSleep::kWoken;
    }
    if (errno == EAGAIN) {
        return EnLockSleep::kMoved;
    }
    if (errno == ETIMEDOUT && milliseconds >= KV_LOCK_WAIT_SLICE_MS) {
        due_ = true;
        if (reserved != 0 && reserved != mine_ && Load(&wait_->reserved) == reserved &&
            Load(&wait_->releases) == seen_) {
            stale_ = reserved;
        }
        return EnLockSleep::kSlice;
    }
    return EnLockSleep::kCut;
}

void UnixLockWaiter::GiveUp() {
    if (mine_ != 0 && Exchange(&wait_->reserved, mine_, 0)) {
        // A release meanwhile woke nobody but this waiter: the next sleeper comes in its place.
        WakeLine(wait_, Load(&wait_->releases));
    }
    mine_ = 0;
}

uint64_t UnixLockWaitReservation(uint32_t pid, uint64_t startTicks) {
    return (startTicks << 32) | pid;
}

void UnixLockWaitReleased(BlkLockWaitTag* wait) {
    const uint32_t count = __atomic_add_fetch(&wait->releases, 1, __ATOMIC_SEQ_CST);
    const uint64_t reserved = Load(&wait->reserved);
    if (reserved == 0) {
        WakeLine(wait, count);
    } else if (!IsMark(reserved)) {
        Wake(wait, kReserved);
    }
    // Under a mark the woken sleeper is on its way.
}
