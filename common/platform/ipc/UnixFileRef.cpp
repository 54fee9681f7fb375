#include "platform/ipc/UnixFileRef.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/base/KvSafeStr.h"
#include "platform/os/KvUniqueFd.h"
#include "platform/os/LinuxGlobalApi.h"
#include "platform/ipc/UnixNamelessMtx.h"
#include "platform/places/KvPlaceFile.h"

namespace {

constexpr off_t kSyncByte = 0;
constexpr off_t kShareByte = 1;
constexpr off_t kLockByte = 2;
constexpr off_t kFirstMark = 16;
constexpr uint32_t kOpenAttempts = 10;
constexpr uint32_t kRetryMs = 10;

KV_CANCELLATION_POINT bool SetByteLock(int fd, off_t byte, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    for (;;) {
        if (fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl) == 0) {
            return true;
        }
        if (errno == EINTR) {
            continue;
        }
        // The kernel's deadlock detection works per process and misjudges threads that
        // wait for each other's objects; the wait is simply tried again.
        if (wait && errno == EDEADLK) {
            Sleep(1);
            continue;
        }
        return false;
    }
}

// True when a process other than this one holds a lock on the byte.
bool HeldByOther(int fd, off_t byte) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

bool SameFile(int dir, const char* name, int fd) {
    struct stat byName {};
    struct stat byFd {};
    return fstatat(dir, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// Grows the file to size under the sync lock, which the caller holds, so that two processes
// growing it at once cannot shrink it.
bool GrowTo(int fd, uint32_t size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    return st.st_size >= static_cast<off_t>(size) || UnixIpcReserve(fd, size);
}

// A mutex file's wait block as this process maps it; the mapping starts KV_LOCK_WAIT_OFFSET
// bytes before it.
uint8_t* WaitMapping(BlkLockWaitTag* wait) {
    return reinterpret_cast<uint8_t*>(wait) - KV_LOCK_WAIT_OFFSET;
}

// A registry entry being made; freed (with its mutex and mapping) unless released.
struct FreeEntry {
    void operator()(BlkFileInfoTag* file) const {
        if (file->mutex != nullptr) {
            UnixNamelessMtxDeinit(&file->mutex);
        }
        if (file->wait != nullptr) {
            munmap(WaitMapping(file->wait), KV_LOCK_WAIT_END);
        }
        std::free(file);
    }
};
using EntryPtr = std::unique_ptr<BlkFileInfoTag, FreeEntry>;

struct Opened {
    KvUniqueFd fd;
    uint32_t length = 0;
    int32_t created = 0;
};

// Opens an existing object file and joins its users. A file that no process holds is stale:
// with size 0 it is refused, otherwise taken over (an empty one too: files appear complete,
// so an empty file is only ever a leftover).
uint32_t OpenExisting(int dir, const char* name, uint32_t size, uint32_t resetStale, Opened* out) {
    for (uint32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0) {
            Sleep(kRetryMs);
        }
        KvUniqueFd fd(KvPlaceOpenFile(dir, name, O_RDWR));
        if (!fd.Valid()) {
            if (errno == ENOENT) {
                return KV_ERR_NOT_EXIST;
            }
            // Something else holds the name, or a file of ours that is closed to us.
            if (!UnixIpcFixName(dir, name)) {
                return KV_ERR_OPEN_FAILED;
            }
            continue;
        }
        if (!SetByteLock(fd.Get(), kSyncByte, F_WRLCK, true)) {
            return KV_ERR_OPEN_FAILED;
        }
        // The last user may have removed the file while we waited for the sync lock.
        struct stat st {};
        if (!SameFile(dir, name, fd.Get()) || fstat(fd.Get(), &st) != 0) {
            continue;
        }
        int32_t created = 0;
        if (!HeldByOther(fd.Get(), kShareByte)) {
            if (size == 0) {
                return KV_ERR_NOT_EXIST;
            }
            if (resetStale &&
                (ftruncate(fd.Get(), 0) != 0 || !UnixIpcReserve(fd.Get(), st.st_size))) {
                return KV_ERR_OPEN_FAILED;
            }
            created = 1;
        }
        if (!GrowTo(fd.Get(), size) || !SetByteLock(fd.Get(), kShareByte, F_RDLCK, true)) {
            return KV_ERR_OPEN_FAILED;
        }
        SetByteLock(fd.Get(), kSyncByte, F_UNLCK, false);
        out->fd = std::move(fd);
        out->length = size > 0 ? size : static_cast<uint32_t>(st.st_size);
        out->created = created;
        return KV_OK;
    }
    return size == 0 ? KV_ERR_NOT_EXIST : KV_ERR_OPEN_FAILED;
}

// Makes the object, complete (share lock held, sized) before it has its name (KvPlaceFile.h).
// False with errno EEXIST when the name is taken.
bool CreateComplete(int dir, const char* name, uint32_t size, Opened* out) {
    KvUniqueFd fd(KvPlaceMakeFile(dir, name, [size](int made) {
        return SetByteLock(made, kShareByte, F_RDLCK, true) && UnixIpcReserve(made, size);
    }));
    if (!fd.Valid()) {
        return false;
    }
    out->fd = std::move(fd);
    out->length = size;
    out->created = 1;
    return true;
}

// Creates the object file, or opens the existing one (taking over a stale one).
uint32_t OpenOrCreate(int dir, const char* name, uint32_t size, uint32_t resetStale, Opened* out) {
    for (uint32_t attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt > 0) {
            Sleep(kRetryMs);
        }
        if (CreateComplete(dir, name, size, out)) {
            return KV_OK;
        }
        if (errno != EEXIST) {
            return KV_ERR_OPEN_FAILED;
        }
        if (OpenExisting(dir, name, size, resetStale, out) == KV_OK) {
            return KV_OK;
        }
    }
    return KV_ERR_OPEN_FAILED;
}

uint32_t OpenNew(const char* path, uint32_t size, uint32_t resetStale, int32_t* created,
                 BlkFileInfoTag** out) {
    EntryPtr file(static_cast<BlkFileInfoTag*>(std::calloc(1, sizeof(BlkFileInfoTag))));
    if (file == nullptr || UnixNamelessMtxInit(&file->mutex) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    const KvUniqueFd dir(UnixIpcOpenObjectDir(size > 0));
    const bool noDir = !dir.Valid() && errno == ENOENT;
    uint32_t rc;
    Opened opened;
    const char* name = UnixIpcBaseName(path);
    if (!dir.Valid()) {
        rc = size == 0 && noDir ? KV_ERR_NOT_EXIST : KV_ERR_OPEN_FAILED;
    } else if (size > 0) {
        rc = OpenOrCreate(dir.Get(), name, size, resetStale, &opened);
    } else {
        rc = OpenExisting(dir.Get(), name, 0, resetStale, &opened);
    }
    if (rc == KV_OK) {
        KvStrCopy(file->path, sizeof file->path, path);
        file->length = opened.length;
        file->fd = static_cast<uint32_t>(opened.fd.Get());
        file->refCount = 1;
        file->pid = GetCurrentProcessId();
        rc = UnixIpcAddFile(file.get());
        if (rc != KV_OK && opened.created) {
            unlinkat(dir.Get(), name, 0);
        }
    }
    if (rc != KV_OK) {
        return rc;
    }
    opened.fd.Release();  // the registry entry owns both now
    *created = opened.created;
    *out = file.release();
    return KV_OK;
}

// Another handle of this process asks for a larger object than the process has open.
uint32_t GrowShared(BlkFileInfoTag* file, uint32_t size) {
    const int fd = static_cast<int>(file->fd);
    if (!SetByteLock(fd, kSyncByte, F_WRLCK, true)) {
        return KV_ERR_OPEN_FAILED;
    }
    const bool grown = GrowTo(fd, size);
    SetByteLock(fd, kSyncByte, F_UNLCK, false);
    if (!grown) {
        return KV_ERR_OPEN_FAILED;
    }
    file->length = size;
    return KV_OK;
}

// An entry made by the process that forked this one lists the parent's descriptor and
// locks; the child never acts on it.
bool Foreign(const BlkFileInfoTag* file) {
    return file->pid != GetCurrentProcessId();
}

// The wait block of a mutex file long enough to hold one (a file of an older layout has none),
// mapped once per entry; the caller holds the entry's process-local mutex.
BlkLockWaitTag* WaitBlock(BlkFileInfoTag* file) {
    if (file->wait == nullptr && UnixIpcIsMutexPath(file->path) &&
        FileCurrentLength(file) >= KV_LOCK_WAIT_END) {
        void* map = mmap(nullptr, KV_LOCK_WAIT_END, PROT_READ | PROT_WRITE, MAP_SHARED,
                         static_cast<int>(file->fd), 0);
        if (map != MAP_FAILED) {
            file->wait =
                reinterpret_cast<BlkLockWaitTag*>(static_cast<uint8_t*>(map) + KV_LOCK_WAIT_OFFSET);
        }
    }
    return file->wait;
}

// Takes the lock byte when the wait block lets this waiter try (UnixLockWait.h), sleeping until
// a holder lets go or a slice passes; negative `milliseconds` waits without limit, 0 tries once.
uint32_t WaitInLine(int fd, BlkLockWaitTag* wait, int32_t milliseconds, uint64_t start) {
    UnixLockWaiter waiter(wait);
    for (;;) {
        if (waiter.MayTake()) {
            if (SetByteLock(fd, kLockByte, F_WRLCK, false)) {
                // Kept for another meanwhile, it lets go again (a lock that cannot be let go
                // stays with the caller).
                if (waiter.Taken() || !SetByteLock(fd, kLockByte, F_UNLCK, false)) {
                    return KV_OK;
                }
                UnixLockWaitReleased(wait);
                continue;
            }
            if (errno != EAGAIN && errno != EACCES) {
                waiter.GiveUp();
                return KV_ERR_WAIT_FAILED;
            }
        }
        uint64_t slice = KV_LOCK_WAIT_SLICE_MS;
        if (milliseconds >= 0) {
            const uint64_t left = LinuxLimitLeft(start, static_cast<uint32_t>(milliseconds));
            if (left == 0) {
                waiter.GiveUp();
                return KV_ERR_TIMEOUT;
            }
            slice = std::min(slice, left);
        }
        waiter.Sleep(static_cast<uint32_t>(slice));
    }
}

uint64_t Load(const uint64_t* v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

uint32_t Load(const uint32_t* v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}

}  // namespace

uint32_t FileOpen(const char* path, uint32_t size, uint32_t resetStale, int32_t* created,
                  BlkFileInfoTag** out) {
    if (path == nullptr || created == nullptr || out == nullptr ||
        std::strlen(path) >= KV_IPC_MAX_PATH) {
        return KV_ERR_INVALID_PARAM;
    }
    const UnixIpcPathTransaction transaction(path);
    if (transaction.Result() != KV_OK) {
        return transaction.Result();
    }
    uint32_t rc = KV_OK;
    BlkFileInfoTag* file = UnixIpcAcquireFile(path);
    if (file != nullptr) {
        rc = size > file->length ? GrowShared(file, size) : KV_OK;
        if (rc == KV_OK) {
            *created = 0;
            *out = file;
        } else {
            UnixIpcReleaseFile(file);
        }
    } else {
        rc = OpenNew(path, size, resetStale, created, out);
    }
    return rc;
}

uint32_t FileClose(BlkFileInfoTag* file) {
    if (file == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (Foreign(file)) {
        return KV_ERR_BAD_HANDLE;
    }
    const UnixIpcPathTransaction transaction(file->path);
    if (transaction.Result() != KV_OK) {
        return transaction.Result();
    }
    if (file->refCount == 1) {
        const int fd = static_cast<int>(file->fd);
        if (!SetByteLock(fd, kSyncByte, F_WRLCK, true)) {
            return KV_ERR_WAIT_FAILED;
        }
        if (!HeldByOther(fd, kShareByte)) {
            const KvUniqueFd dir(UnixIpcOpenObjectDir(false));
            const char* name = UnixIpcBaseName(file->path);
            if (dir.Valid() && SameFile(dir.Get(), name, fd)) {
                unlinkat(dir.Get(), name, 0);
            }
        }
        close(fd);  // drops every lock this process holds on the file
    }
    if (UnixIpcReleaseFile(file)) {
        FreeEntry()(file);
    }
    return KV_OK;
}

uint32_t FileMutexWait(BlkFileInfoTag* file, BlkLockOwnerTag* owner, int32_t milliseconds) {
    if (file == nullptr || owner == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (Foreign(file)) {
        return KV_ERR_BAD_HANDLE;
    }
    const uint64_t self = GetCurrentThreadId();
    if (Load(&owner->count) != 0 && Load(&owner->owner) == self) {
        __atomic_store_n(&owner->count, Load(&owner->count) + 1, __ATOMIC_RELEASE);
        return KV_OK;
    }
    const uint64_t start = GetTickCount64();
    // Record locks do not exclude the threads of one process: they queue here first.
    uint32_t rc = UnixNamelessMtxLock(file->mutex, milliseconds);
    if (rc != KV_OK) {
        return rc;
    }
    const int fd = static_cast<int>(file->fd);
    BlkLockWaitTag* wait = WaitBlock(file);
    if (wait != nullptr) {
        rc = WaitInLine(fd, wait, milliseconds, start);
    } else if (milliseconds < 0) {
        rc = SetByteLock(fd, kLockByte, F_WRLCK, true) ? KV_OK : KV_ERR_WAIT_FAILED;
    } else {
        rc = KV_ERR_TIMEOUT;
        for (;;) {
            if (SetByteLock(fd, kLockByte, F_WRLCK, false)) {
                rc = KV_OK;
                break;
            }
            if (errno != EAGAIN && errno != EACCES && errno != EDEADLK) {
                rc = KV_ERR_WAIT_FAILED;
                break;
            }
            Sleep(1);
            if (LinuxLimitLeft(start, static_cast<uint32_t>(milliseconds)) == 0) {
                break;
            }
        }
    }
    if (rc != KV_OK) {
        UnixNamelessMtxUnlock(file->mutex);
        return rc;
    }
    __atomic_store_n(&owner->owner, self, __ATOMIC_RELEASE);
    __atomic_store_n(&owner->count, 1u, __ATOMIC_RELEASE);
    return KV_OK;
}

uint32_t FileMutexRelease(BlkFileInfoTag* file, BlkLockOwnerTag* owner) {
    if (file == nullptr || owner == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (Foreign(file)) {
        return KV_ERR_BAD_HANDLE;
    }
    if (Load(&owner->owner) != GetCurrentThreadId()) {
        return KV_ERR_NOT_OWNER;
    }
    const uint32_t count = Load(&owner->count);
    if (count == 0) {
        return KV_ERR_IPC_STATE;
    }
    if (count > 1) {
        __atomic_store_n(&owner->count, count - 1, __ATOMIC_RELEASE);
        return KV_OK;
    }
    if (!SetByteLock(static_cast<int>(file->fd), kLockByte, F_UNLCK, false)) {
        return KV_ERR_UNLOCK_FAILED;
    }
    if (file->wait != nullptr) {
        UnixLockWaitReleased(file->wait);
    }
    __atomic_store_n(&owner->count, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&owner->owner, 0u, __ATOMIC_RELEASE);
    UnixNamelessMtxUnlock(file->mutex);
    return KV_OK;
}

uint32_t FileCurrentLength(const BlkFileInfoTag* file) {
    struct stat st {};
    if (file == nullptr || fstat(static_cast<int>(file->fd), &st) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(st.st_size);
}

uint32_t FileMarkHold(BlkFileInfoTag* file, uint32_t mark, bool hold) {
    if (file == nullptr || mark >= KV_FILE_MARKS) {
        return KV_ERR_INVALID_PARAM;
    }
    if (Foreign(file)) {
        return KV_ERR_BAD_HANDLE;
    }
    // Never a wait: a mark is a share lock, and no one takes a mark for writing.
    if (!SetByteLock(static_cast<int>(file->fd), kFirstMark + mark, hold ? F_RDLCK : F_UNLCK,
                     false)) {
        return hold ? KV_ERR_WAIT_FAILED : KV_ERR_UNLOCK_FAILED;
    }
    return KV_OK;
}

bool FileMarkHeldByOther(const BlkFileInfoTag* file, uint32_t mark) {
    return file != nullptr && mark < KV_FILE_MARKS && !Foreign(file) &&
           HeldByOther(static_cast<int>(file->fd), kFirstMark + mark);
}
