#include "platform/ipc/UnixShareDataManger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/os/KvForkCheck.h"
#include "platform/os/KvMapping.h"
#include "platform/base/KvMem.h"
#include "platform/os/KvPidSpinLock.h"
#include "platform/base/KvSafeStr.h"
#include "platform/os/KvUniqueFd.h"
#include "platform/os/LinuxGlobalApi.h"
#include "platform/ipc/UnixIpcSecret.h"
#include "platform/ipc/UnixNamelessMtx.h"
#include "platform/places/KvPlaceFile.h"

namespace {

constexpr uint32_t kRegionAttempts = 100;
constexpr uint32_t kRegionSpinTries = 300;  // 3 s: far beyond any legitimate hold
constexpr uint32_t kRegionNameSize = 64;

// Before the first start the registry is made on first use; after the last stop there is
// none until the next start.
enum class RegistryState { kNotStarted, kRunning, kStopped };

// This copy's view, guarded by the spin lock.
KvPidSpinLock g_ipcLock;
RegistryState g_state = RegistryState::kNotStarted;
BlkSHFileDataTag* g_registry = nullptr;
BlkSHDataTag* g_region = nullptr;
char g_regionName[kRegionNameSize] = {};
KvForkCheck g_fork;

// A forked child inherits the parent's registry (whose mutexes a parent thread may hold),
// its region and maybe a taken spin lock. It drops them all, unused and unfreed, and starts
// as a process that never used the library (the spin lock takes over a word naming the parent).
void ForgetParent() {
    if (!g_fork.InNewProcess()) {
        return;
    }
    g_state = RegistryState::kNotStarted;
    g_registry = nullptr;
    if (g_region != nullptr) {
        munmap(g_region, sizeof(BlkSHDataTag));
        g_region = nullptr;
    }
}

uint32_t SelfPid() {
    return GetCurrentProcessId();
}

uint64_t SelfStartTime() {
    uint64_t ticks = 0;
    GetProcessStartTime(SelfPid(), &ticks);
    return ticks;
}

BlkSHFileDataTag* RegistryCreate() {
    auto* r = static_cast<BlkSHFileDataTag*>(std::calloc(1, sizeof(BlkSHFileDataTag)));
    if (r != nullptr && UnixNamelessMtxInitEx(&r->mutex) != KV_OK) {
        std::free(r);
        r = nullptr;
    }
    return r;
}

// Entries still listed belong to handles that were never closed; they are left to those
// handles rather than freed under them.
void RegistryDestroy(BlkSHFileDataTag* r) {
    pthread_mutex_destroy(&r->mutex);
    std::free(r);
}

// A region belongs to one process, so a holder of another id that is gone, or one that never
// lets go, is a dead process's leftover.
void RegionLock(BlkSHDataTag* r) {
    KvPidSpinLock::LockWord(&r->spin, KvPidSpinLock::Scope::kShared, kRegionSpinTries);
}

void RegionUnlock(BlkSHDataTag* r) {
    KvPidSpinLock::UnlockWord(&r->spin);
}

// A filled region is trusted only when it was made by this very process: a dead process
// whose id was given to us left its registry address behind, which means nothing here.
bool RegionIsStale(const BlkSHDataTag* r, uint64_t startTime) {
    if (__atomic_load_n(&r->state, __ATOMIC_ACQUIRE) == KV_SHDATA_NEW) {
        return false;
    }
    return r->magic != KV_SHDATA_MAGIC || r->pid != SelfPid() || r->startTime != startTime;
}

// Removes the regions that dead runs of this program left behind (crashed processes never
// detach), so that they do not pile up in the user's directory.
void SweepDeadRegions(int dirFd, const char* ownName) {
    const char* dot = std::strrchr(ownName, '.');
    const size_t prefixLen = static_cast<size_t>(dot - ownName) + 1;  // "kv.%08x."
    const int copy = dup(dirFd);
    DIR* dir = copy < 0 ? nullptr : fdopendir(copy);
    if (dir == nullptr) {
        if (copy >= 0) {
            close(copy);
        }
        return;
    }
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, ownName, prefixLen) != 0) {
            continue;
        }
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name + prefixLen, &end, 10);
        struct stat st {};
        if (*end != '\0' || pid == SelfPid() || UnixProcessIsAlive(static_cast<uint32_t>(pid)) ||
            fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        unlinkat(dirFd, e->d_name, 0);
    }
    closedir(dir);
}

// The registry's mutex for a scope.
class RegistryLock {
public:
    explicit RegistryLock(BlkSHFileDataTag* r) : mutex_(&r->mutex) { pthread_mutex_lock(mutex_); }
    ~RegistryLock() { pthread_mutex_unlock(mutex_); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

// The registry's lists (of BlkFileInfoTag and BlkFileDataTag) are searched by path.
template <class Node>
Node* FindByPath(Node* head, const char* path) {
    while (head != nullptr && std::strcmp(head->path, path) != 0) {
        head = head->next;
    }
    return head;
}

template <class Node>
void Unlink(Node** head, const Node* node) {
    while (*head != nullptr && *head != node) {
        head = &(*head)->next;
    }
    if (*head != nullptr) {
        *head = node->next;
    }
}

// Joins the region under this copy's spin lock: the first copy's registry wins. Without the
// region there is no registry: a private one would let two copies of the library in one
// process each hold a descriptor of one file, and closing either drops the other's locks.
BlkSHFileDataTag* Attach() {
    BlkSHFileDataTag* fresh = RegistryCreate();
    if (fresh == nullptr) {
        return nullptr;
    }
    BlkSHFileDataTag* used = nullptr;
    if (SHDataInit(fresh, &used) != KV_OK || used == nullptr) {
        RegistryDestroy(fresh);
        if (g_region != nullptr) {
            bool last = false;
            SHDataDeinit(&last);
        }
        return nullptr;
    }
    if (used != fresh) {
        RegistryDestroy(fresh);
    }
    g_registry = used;
    g_state = RegistryState::kRunning;
    return used;
}

// The registry, made on first use before the first start; null after the last stop unless
// `create` asks for a new one.
BlkSHFileDataTag* Registry(bool create) {
    ForgetParent();
    g_ipcLock.Lock(KvPidSpinLock::Scope::kProcess);
    BlkSHFileDataTag* r = g_registry;
    if (g_state != RegistryState::kRunning && (g_state == RegistryState::kNotStarted || create)) {
        r = Attach();
    } else if (g_state == RegistryState::kStopped) {
        r = nullptr;
    }
    g_ipcLock.Unlock();
    return r;
}

// At exit or unload this copy leaves the region, so the region of a process that ends
// without a library stop does not outlive it. The registry stays: later destructors may
// still close their objects through it.
struct RegionExitDetach {
    ~RegionExitDetach() {
        ForgetParent();
        g_ipcLock.Lock(KvPidSpinLock::Scope::kProcess);
        bool last = false;
        SHDataDeinit(&last);
        g_ipcLock.Unlock();
    }
} g_regionExitDetach;

enum class RegionOpen { kCreated, kExisting, kRetry, kFailed };

// Opens this process's region in the user's directory, made when there is none (sized, so
// zero-filled: a new region), and maps it. Whatever unfit holds the name goes. A region file
// found short was made at its name by an older release, which sized it afterwards (and may be
// doing so now, in another copy of the library in this process): it is grown, its content kept,
// so that both copies meet in it.
RegionOpen OpenRegion(int dir, const char* name, KvMapping* map) {
    constexpr off_t size = sizeof(BlkSHDataTag);
    KvUniqueFd fd(KvPlaceMakeFile(dir, name, [](int made) { return UnixIpcReserve(made, size); }));
    const bool created = fd.Valid();
    if (!created) {
        if (errno != EEXIST) {
            return RegionOpen::kFailed;
        }
        fd.Reset(KvPlaceOpenFile(dir, name, O_RDWR));
        if (!fd.Valid()) {
            if (errno == ENOENT) {
                return RegionOpen::kRetry;
            }
            // Not a region of this user's: whatever holds the name goes.
            return UnixIpcFixName(dir, name) ? RegionOpen::kRetry : RegionOpen::kFailed;
        }
        struct stat st {};
        if (fstat(fd.Get(), &st) != 0 || (st.st_size < size && !UnixIpcReserve(fd.Get(), size))) {
            return RegionOpen::kFailed;
        }
    } else {
        SweepDeadRegions(dir, name);
    }
    *map = KvMapping(fd.Get(), sizeof(BlkSHDataTag));
    if (!map->Valid()) {
        return RegionOpen::kFailed;
    }
    return created ? RegionOpen::kCreated : RegionOpen::kExisting;
}

// Removes this process's region by name (its mapping stays valid).
void RemoveRegion(const char* name) {
    const KvUniqueFd dir(UnixIpcOpenObjectDir(false));
    if (dir.Valid()) {
        unlinkat(dir.Get(), name, 0);
    }
}

}  // namespace

uint32_t SHDataNameFor(const char* programPath, uint32_t pid, char* name, uint32_t capacity) {
    uint8_t secret[KV_IPC_SECRET_SIZE];
    if (programPath == nullptr || name == nullptr || UnixIpcUserSecret(true, secret) != KV_OK) {
        return KV_ERR_RESOURCE;
    }
    const uint32_t key =
        static_cast<uint32_t>(UnixSipHash(secret, programPath, std::strlen(programPath))) &
        0x7FFFFFFF;
    KvMemSafeClear(secret, sizeof secret);
    KvStrPrintf(name, capacity, "kv.%08x.%d", key, static_cast<int>(pid));
    return KV_OK;
}

uint32_t SHDataName(char* name, uint32_t capacity) {
    char exe[KV_IPC_MAX_PATH];
    GetExecutableFilePath(exe, sizeof exe);
    return SHDataNameFor(exe, SelfPid(), name, capacity);
}

uint32_t SHDataInit(BlkSHFileDataTag* offered, BlkSHFileDataTag** used) {
    if (used == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char name[kRegionNameSize];
    if (SHDataName(name, sizeof name) != KV_OK) {
        return KV_ERR_RESOURCE;
    }
    const KvUniqueFd dir(UnixIpcOpenObjectDir(true));
    if (!dir.Valid()) {
        return KV_ERR_RESOURCE;
    }
    const uint64_t startTime = SelfStartTime();
    for (uint32_t attempt = 0; attempt < kRegionAttempts; ++attempt) {
        KvMapping map;
        const RegionOpen opened = OpenRegion(dir.Get(), name, &map);
        if (opened == RegionOpen::kFailed) {
            return KV_ERR_RESOURCE;
        }
        if (opened == RegionOpen::kRetry) {
            continue;
        }
        auto* r = static_cast<BlkSHDataTag*>(map.Get());
        if (opened == RegionOpen::kExisting && RegionIsStale(r, startTime)) {
            unlinkat(dir.Get(), name, 0);
            continue;
        }
        RegionLock(r);
        const uint32_t state = __atomic_load_n(&r->state, __ATOMIC_ACQUIRE);
        if (state == KV_SHDATA_REMOVED) {
            // Its last copy left while we joined; start over with a fresh region.
            RegionUnlock(r);
            continue;
        }
        if (state == KV_SHDATA_NEW) {
            r->magic = KV_SHDATA_MAGIC;
            r->copies = 1;
            r->registry = reinterpret_cast<uintptr_t>(offered);
            r->pid = SelfPid();
            r->startTime = startTime;
            __atomic_store_n(&r->state, KV_SHDATA_IN_USE, __ATOMIC_RELEASE);
        } else {
            r->copies += 1;
        }
        *used = reinterpret_cast<BlkSHFileDataTag*>(static_cast<uintptr_t>(r->registry));
        RegionUnlock(r);
        g_region = static_cast<BlkSHDataTag*>(map.Release());
        KvStrCopy(g_regionName, sizeof g_regionName, name);
        return KV_OK;
    }
    return KV_ERR_RESOURCE;
}

uint32_t SHDataDeinit(bool* last) {
    *last = false;
    BlkSHDataTag* r = g_region;
    if (r == nullptr) {
        return KV_OK;
    }
    if (r->magic != KV_SHDATA_MAGIC) {
        return KV_ERR_BAD_HANDLE;
    }
    RegionLock(r);
    if (r->copies > 0 && --r->copies == 0) {
        RemoveRegion(g_regionName);
        r->registry = 0;
        __atomic_store_n(&r->state, KV_SHDATA_REMOVED, __ATOMIC_RELEASE);
        *last = true;
    }
    RegionUnlock(r);
    munmap(r, sizeof(BlkSHDataTag));
    g_region = nullptr;
    return KV_OK;
}

uint32_t UnixIpcInit() {
    return Registry(true) != nullptr ? KV_OK : KV_ERR_RESOURCE;
}

uint32_t UnixIpcDeinit() {
    ForgetParent();
    g_ipcLock.Lock(KvPidSpinLock::Scope::kProcess);
    uint32_t rc = KV_OK;
    if (g_state == RegistryState::kRunning) {
        bool last = false;
        rc = SHDataDeinit(&last);
        if (rc == KV_OK) {
            // Another copy of the library may still use the registry; when the region is gone
            // already (a stop during process exit), nobody can tell, and it stays as it is.
            if (last) {
                RegistryDestroy(g_registry);
                g_registry = nullptr;
            }
            g_state = RegistryState::kStopped;
        }
    }
    g_ipcLock.Unlock();
    return rc;
}

// The path's transaction record, made when missing; its reference count is raised.
static BlkFileDataTag* JoinTransaction(BlkSHFileDataTag* r, const char* path) {
    const RegistryLock lock(r);
    BlkFileDataTag* t = FindByPath(r->transactions, path);
    if (t == nullptr) {
        t = static_cast<BlkFileDataTag*>(std::calloc(1, sizeof(BlkFileDataTag)));
        if (t == nullptr || UnixNamelessMtxInit(&t->mutex) != KV_OK) {
            std::free(t);
            return nullptr;
        }
        KvStrCopy(t->path, sizeof t->path, path);
        t->next = r->transactions;
        r->transactions = t;
    }
    t->refCount += 1;
    return t;
}

uint32_t UnixIpcBeginPath(const char* path, BlkFileDataTag** transaction) {
    BlkSHFileDataTag* r = Registry(false);
    BlkFileDataTag* t = r == nullptr ? nullptr : JoinTransaction(r, path);
    if (t == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    UnixNamelessMtxLock(t->mutex, -1);
    *transaction = t;
    return KV_OK;
}

void UnixIpcEndPath(BlkFileDataTag* transaction) {
    UnixNamelessMtxUnlock(transaction->mutex);
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return;
    }
    const RegistryLock lock(r);
    if (--transaction->refCount == 0) {
        Unlink(&r->transactions, transaction);
        UnixNamelessMtxDeinit(&transaction->mutex);
        std::free(transaction);
    }
}

BlkFileInfoTag* UnixIpcAcquireFile(const char* path) {
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return nullptr;
    }
    const RegistryLock lock(r);
    BlkFileInfoTag* f = FindByPath(r->files, path);
    if (f != nullptr) {
        f->refCount += 1;
    }
    return f;
}

uint32_t UnixIpcAddFile(BlkFileInfoTag* file) {
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    const RegistryLock lock(r);
    file->next = r->files;
    r->files = file;
    return KV_OK;
}

bool UnixIpcReleaseFile(BlkFileInfoTag* file) {
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return false;
    }
    const RegistryLock lock(r);
    const bool gone = --file->refCount == 0;
    if (gone) {
        Unlink(&r->files, file);
    }
    return gone;
}
