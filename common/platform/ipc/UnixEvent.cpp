#include "platform/ipc/UnixEvent.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/KvMem.h"
#include "platform/os/LinuxGlobalApi.h"
#include "platform/ipc/UnixIpcSecret.h"
#include "platform/ipc/UnixIpcUtils.h"

namespace {

constexpr int kSignal = 0;
constexpr int kUsers = 1;
constexpr int kGuard = 2;
constexpr int kNamedSemaphores = 3;
constexpr int kMode = 0600;
constexpr uint32_t kOpenAttempts = 10;
constexpr uint32_t kOpenRetryMs = 100;
constexpr uint32_t kCreateWaits = 3;
constexpr uint32_t kCreateRetryMs = 50;
constexpr uint32_t kCreateRounds = 16;
// Joining and leaving hold the guard for a few system calls; a holder that keeps it this long
// is stopped or hostile, and the operation fails rather than hang.
constexpr uint32_t kGuardWaitMs = 2000;

// semctl's fourth argument, which the C library leaves to the caller to declare.
union SemArg {
    int val;
    semid_ds* buf;
    unsigned short* array;
};

enum class OpenResult { kOpened, kMissing, kStale, kFailed };

uint32_t Check(const BlkUnixEventTag* event) {
    if (event == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return event->magic == KV_EVENT_MAGIC ? KV_OK : KV_ERR_BAD_HANDLE;
}

bool Gone(int err) {
    return err == EIDRM || err == EINVAL;
}

int SemOp(int semId, sembuf* ops, size_t n) {
    int rc;
    do {
        rc = semop(semId, ops, n);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// semop with a limit: restarted after an interruption with the time that is left, so the
// limit holds; -1 with errno EAGAIN once it has passed.
KV_CANCELLATION_POINT int SemOpUntil(int semId, sembuf* ops, size_t n, uint64_t deadline) {
    for (;;) {
        const uint64_t now = GetTickCount64();
        const uint64_t left = deadline > now ? deadline - now : 0;
        timespec limit{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000L};
        if (semtimedop(semId, ops, n, &limit) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return -1;
        }
    }
}

// Gives back this process's share of the user count (and its undo entry).
int Leave(int semId) {
    sembuf leave{kUsers, -1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
    return SemOp(semId, &leave, 1);
}

// The guard serialises joining and leaving between processes, so that the last user's
// removal of the set never meets a newcomer's join. Undo-on-exit frees it if its holder dies.
int LockGuard(int semId) {
    sembuf take[2] = {{kGuard, 0, 0}, {kGuard, 1, SEM_UNDO}};
    if (SemOpUntil(semId, take, 2, GetTickCount64() + kGuardWaitMs) == 0) {
        return 0;
    }
    if (errno == EAGAIN) {
        errno = ETIMEDOUT;  // not to be mistaken for a set still being made
    }
    return -1;
}

void UnlockGuard(int semId) {
    sembuf give{kGuard, -1, static_cast<short>(SEM_UNDO | IPC_NOWAIT)};
    SemOp(semId, &give, 1);
}

// A set under our key that another user made (even one handed over to us, whose maker keeps
// full rights on it), or that is not an event, is never used.
bool IsOurs(int semId, semid_ds* ds) {
    SemArg arg;
    arg.buf = ds;
    const uid_t self = geteuid();
    if (semctl(semId, 0, IPC_STAT, arg) != 0) {
        return false;
    }
    if (ds->sem_perm.uid != self || ds->sem_perm.cuid != self ||
        (ds->sem_perm.mode & 0777) != kMode || ds->sem_nsems != kNamedSemaphores) {
        errno = EPERM;
        return false;
    }
    return true;
}

// One attempt at joining the set of a key as a user. A stale set (no users left) is removed
// when `removeStale` is set.
OpenResult TryJoin(key_t key, bool removeStale, int* semId) {
    const int id = semget(key, 0, 0);
    if (id < 0) {
        return errno == ENOENT ? OpenResult::kMissing : OpenResult::kFailed;
    }
    semid_ds ds{};
    if (!IsOurs(id, &ds)) {
        return Gone(errno) ? OpenResult::kMissing : OpenResult::kFailed;
    }
    if (ds.sem_otime == 0) {
        errno = EAGAIN;  // its creator has not initialised it yet
        return OpenResult::kFailed;
    }
    if (LockGuard(id) != 0) {
        return Gone(errno) ? OpenResult::kMissing : OpenResult::kFailed;
    }
    OpenResult result = OpenResult::kOpened;
    sembuf join{kUsers, 1, SEM_UNDO};
    const int users = semctl(id, kUsers, GETVAL);
    if (users == 0) {
        if (removeStale) {
            semctl(id, 0, IPC_RMID);  // its guard goes with it
            return OpenResult::kStale;
        }
        result = OpenResult::kStale;
    } else if (users < 0 || SemOp(id, &join, 1) != 0) {
        result = Gone(errno) ? OpenResult::kMissing : OpenResult::kFailed;
    }
    const int err = errno;
    UnlockGuard(id);
    errno = err;
    *semId = id;
    return result;
}

// Opens an existing set: up to ten attempts while its creator is still initialising it.
OpenResult Join(key_t key, bool removeStale, int* semId) {
    OpenResult result = OpenResult::kMissing;
    for (uint32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0) {
            Sleep(kOpenRetryMs);
        }
        result = TryJoin(key, removeStale, semId);
        if (result != OpenResult::kFailed || errno != EAGAIN) {
            return result;
        }
    }
    return result;
}

// Creates the set exclusively and makes this process its first user.
OpenResult CreateExclusive(key_t key, int* semId) {
    const int id = semget(key, kNamedSemaphores, IPC_CREAT | IPC_EXCL | kMode);
    if (id < 0) {
        return errno == EEXIST ? OpenResult::kMissing : OpenResult::kFailed;
    }
    SemArg zero;
    zero.val = 0;
    // The wait-for-zero marks the set initialised (its last-operation time is set).
    sembuf init[2] = {{kSignal, 0, IPC_NOWAIT}, {kUsers, 1, SEM_UNDO}};
    if (semctl(id, kSignal, SETVAL, zero) != 0 || SemOp(id, init, 2) != 0) {
        semctl(id, 0, IPC_RMID);
        return OpenResult::kFailed;
    }
    *semId = id;
    return OpenResult::kOpened;
}

BlkUnixEventTag* NewHandle(int semId, bool isPrivate, bool created) {
    auto* event = static_cast<BlkUnixEventTag*>(std::calloc(1, sizeof(BlkUnixEventTag)));
    if (event != nullptr) {
        event->magic = KV_EVENT_MAGIC;
        event->semId = semId;
        event->isPrivate = isPrivate ? 1 : 0;
        event->created = created ? 1 : 0;
    }
    return event;
}

uint32_t CreatePrivate(int32_t* created, BlkUnixEventTag** out) {
    const int id = semget(IPC_PRIVATE, 1, kMode);
    if (id < 0) {
        return KV_ERR_OPEN_FAILED;
    }
    sembuf mark{kSignal, 0, IPC_NOWAIT};
    BlkUnixEventTag* event = SemOp(id, &mark, 1) == 0 ? NewHandle(id, true, true) : nullptr;
    if (event == nullptr) {
        semctl(id, 0, IPC_RMID);
        return KV_ERR_OPEN_FAILED;
    }
    *created = 1;
    *out = event;
    return KV_OK;
}

uint32_t SetSignal(BlkUnixEventTag* event, int value) {
    const uint32_t rc = Check(event);
    if (rc != KV_OK) {
        return rc;
    }
    SemArg arg;
    arg.val = value;
    return semctl(event->semId, kSignal, SETVAL, arg) == 0 ? KV_OK : KV_ERR_WRITE_FAILED;
}

}  // namespace

uint32_t UnixEventKey(const char* name, bool create, uint32_t* key) {
    if (key == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    *key = 0;
    if (name == nullptr || *name == '\0') {
        return KV_OK;
    }
    char prefixed[KV_IPC_MAX_PATH];
    const int n = std::snprintf(prefixed, sizeof prefixed, "e.%s", name);
    if (n < 0 || static_cast<uint32_t>(n) >= sizeof prefixed) {
        return KV_ERR_INVALID_PARAM;
    }
    uint8_t secret[KV_IPC_SECRET_SIZE];
    const uint32_t rc = UnixIpcUserSecret(create, secret);
    if (rc != KV_OK) {
        return rc;
    }
    const uint32_t h =
        static_cast<uint32_t>(UnixSipHash(secret, prefixed, static_cast<size_t>(n))) & 0x7FFFFFFF;
    KvMemSafeClear(secret, sizeof secret);
    *key = h == 0 ? 1 : h;  // 0 would ask for a private set
    return KV_OK;
}

uint32_t UnixEventCreate(const char* name, int32_t* created, BlkUnixEventTag** out) {
    if (created == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t named = 0;
    if (UnixEventKey(name, true, &named) != KV_OK) {
        return KV_ERR_OPEN_FAILED;
    }
    if (named == 0) {
        return CreatePrivate(created, out);
    }
    const key_t key = static_cast<key_t>(named);
    uint32_t waits = 0;
    for (uint32_t round = 0; round < kCreateRounds; ++round) {
        int id = -1;
        OpenResult result = CreateExclusive(key, &id);
        const bool made = result == OpenResult::kOpened;
        if (result == OpenResult::kMissing) {  // it exists: join it
            result = Join(key, true, &id);
            if (result == OpenResult::kStale || result == OpenResult::kMissing) {
                continue;  // left by crashed users and removed, or removed meanwhile
            }
        }
        if (result == OpenResult::kOpened) {
            BlkUnixEventTag* event = NewHandle(id, false, made);
            if (event == nullptr) {
                Leave(id);
                return KV_ERR_INVALID_PARAM;
            }
            *created = made ? 1 : 0;
            *out = event;
            return KV_OK;
        }
        // Still not initialised by its creator: wait a little, three times at most.
        if (errno != EAGAIN || ++waits > kCreateWaits) {
            break;
        }
        Sleep(kCreateRetryMs);
    }
    return KV_ERR_OPEN_FAILED;
}

uint32_t UnixEventOpen(const char* name, BlkUnixEventTag** out) {
    if (name == nullptr || *name == '\0') {
        return KV_ERR_NOT_FOUND;
    }
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    int id = -1;
    uint32_t key = 0;
    if (UnixEventKey(name, false, &key) != KV_OK ||
        Join(static_cast<key_t>(key), false, &id) != OpenResult::kOpened) {
        return KV_ERR_OPEN_FAILED;
    }
    BlkUnixEventTag* event = NewHandle(id, false, false);
    if (event == nullptr) {
        Leave(id);
        return KV_ERR_INVALID_PARAM;
    }
    *out = event;
    return KV_OK;
}

uint32_t UnixEventSet(BlkUnixEventTag* event) {
    return SetSignal(event, 1);
}

uint32_t UnixEventReset(BlkUnixEventTag* event) {
    return SetSignal(event, 0);
}

uint32_t UnixEventWait(BlkUnixEventTag* event, int32_t milliseconds) {
    const uint32_t rc = Check(event);
    if (rc != KV_OK) {
        return rc;
    }
    // Taking the signal without undo: a waiter that dies after its wake-up keeps it taken.
    return UnixSemTimedWait(event->semId, kSignal, false, milliseconds);
}

uint32_t UnixEventClose(BlkUnixEventTag* event) {
    const uint32_t rc = Check(event);
    if (rc != KV_OK) {
        return rc;
    }
    const int id = event->semId;
    if (event->isPrivate) {
        semctl(id, 0, IPC_RMID);
    } else if (LockGuard(id) == 0) {
        // The last user removes the set; the guard keeps newcomers out meanwhile.
        const int users = semctl(id, kUsers, GETVAL);
        if (users < 0 && !Gone(errno)) {
            UnlockGuard(id);
            return KV_ERR_IPC_STATE;
        }
        if (users >= 0 && users < 2) {
            semctl(id, 0, IPC_RMID);
        } else if (users >= 2) {
            const bool left = Leave(id) == 0;
            UnlockGuard(id);
            if (!left) {
                return KV_ERR_WRITE_FAILED;
            }
        }
    } else if (!Gone(errno)) {
        return KV_ERR_WRITE_FAILED;
    }
    event->magic = 0;
    std::free(event);
    return KV_OK;
}

KV_CANCELLATION_POINT uint32_t UnixSemTimedWait(int32_t semId, uint16_t semNum, bool undo,
                                                int32_t milliseconds) {
    sembuf take{semNum, -1, static_cast<short>(undo ? SEM_UNDO : 0)};
    if (milliseconds == 0) {
        take.sem_flg = static_cast<short>(take.sem_flg | IPC_NOWAIT);
        if (semop(semId, &take, 1) == 0) {
            return KV_OK;
        }
        if (errno == EAGAIN || errno == EINTR) {
            Sleep(1);
            return KV_ERR_TIMEOUT;
        }
        return static_cast<uint32_t>(errno);
    }
    if (milliseconds < 0) {
        return SemOp(semId, &take, 1) == 0 ? KV_OK : static_cast<uint32_t>(errno);
    }
    if (SemOpUntil(semId, &take, 1, GetTickCount64() + static_cast<uint64_t>(milliseconds)) == 0) {
        return KV_OK;
    }
    return errno == EAGAIN ? KV_ERR_TIMEOUT : static_cast<uint32_t>(errno);
}
