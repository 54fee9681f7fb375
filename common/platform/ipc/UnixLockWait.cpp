#include "platform/ipc/UnixLockWait.h"

#include <errno.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr uint32_t kSleepers = 1;
constexpr uint32_t kRelease = 2;

uint32_t Load(const uint32_t* v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

void Store(uint32_t* v, uint32_t value) {
    __atomic_store_n(v, value, __ATOMIC_RELEASE);
}

// The futex words lie in a file that every process maps: the waits are not private.
long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

// Wakes one sleeper, reserving the lock for it; nothing is reserved when none slept.
void WakeOne(BlkLockWaitTag* wait) {
    Store(&wait->handoff, 1);
    if (Futex(&wait->word, FUTEX_WAKE, 1, nullptr) <= 0) {
        Store(&wait->handoff, 0);
    }
}

}  // namespace

bool UnixLockWaitMayTake(const BlkLockWaitTag* wait, bool slept) {
    return slept || Load(&wait->handoff) == 0;
}

uint32_t UnixLockWaitAnnounce(BlkLockWaitTag* wait) {
    return __atomic_fetch_or(&wait->word, kSleepers, __ATOMIC_ACQ_REL) | kSleepers;
}

bool UnixLockWaitSleep(BlkLockWaitTag* wait, uint32_t seen, uint32_t milliseconds) {
    const timespec slice = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    return Futex(&wait->word, FUTEX_WAIT, seen, &slice) == 0 || errno != EAGAIN;
}

void UnixLockWaitTaken(BlkLockWaitTag* wait, bool slept) {
    if (slept) {
        Store(&wait->handoff, 0);
        __atomic_fetch_or(&wait->word, kSleepers, __ATOMIC_ACQ_REL);
    }
}

void UnixLockWaitReleased(BlkLockWaitTag* wait) {
    uint32_t old = Load(&wait->word);
    while (!__atomic_compare_exchange_n(&wait->word, &old, (old & ~kSleepers) + kRelease, true,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    }
    if ((old & kSleepers) != 0) {
        WakeOne(wait);
    }
}

void UnixLockWaitGiveUp(BlkLockWaitTag* wait, bool slept) {
    if (slept && Load(&wait->handoff) != 0) {
        WakeOne(wait);
    }
}
