#include "UnixShareDataManger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Atomic_ops.h"
#include "KvSafeStr.h"
#include "LinuxGlobalApi.h"
#include "UnixNamelessMtx.h"

namespace {

BlkSHFileDataTag* const kRegistryGone = reinterpret_cast<BlkSHFileDataTag*>(1);

constexpr uint32_t kRegionAttempts = 100;
constexpr uint32_t kRegionShortLooks = 50;  // a region that stays unsized this long was abandoned
constexpr uint32_t kRegionSpinTries = 300;  // 3 s: far beyond any legitimate hold
constexpr uint32_t kRegionSleepMs = 10;
constexpr char kShmDir[] = "/dev/shm";

// This copy's view. The spin lock guards the three variables; the registry is null before
// the first start and kRegistryGone after the last stop.
uint32_t g_ipcLock = 0;
BlkSHFileDataTag* g_registry = nullptr;
BlkSHDataTag* g_region = nullptr;
bool g_private = false;  // the region was unavailable: the registry is this copy's alone

uint32_t SelfPid() {
    return static_cast<uint32_t>(getpid());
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

// The region's spin word holds the id of the process that took it. A region belongs to one
// process, so a holder of another id, or one that never lets go, is a dead process's leftover.
void RegionLock(BlkSHDataTag* r) {
    const uint32_t self = SelfPid();
    for (uint32_t tries = 0;; ++tries) {
        const uint32_t holder = KvAtomicCASVal32(&r->spin, 0, self);
        if (holder == 0) {
            return;
        }
        if ((holder != self && !UnixProcessIsAlive(holder)) || tries >= kRegionSpinTries) {
            if (KvAtomicCAS32(&r->spin, holder, self) != 0) {
                return;
            }
            continue;
        }
        Sleep(kRegionSleepMs);
    }
}

void RegionUnlock(BlkSHDataTag* r) {
    KvAtomicCAS32(&r->spin, SelfPid(), 0);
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
// detach), so that they do not pile up in /dev/shm.
void SweepDeadRegions(const char* ownName) {
    const char* dot = std::strrchr(ownName, '.');
    const size_t prefixLen = static_cast<size_t>(dot - ownName);  // "/kv.%08x"
    DIR* dir = opendir(kShmDir);
    if (dir == nullptr) {
        return;
    }
    while (dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, ownName + 1, prefixLen - 1) != 0 ||
            e->d_name[prefixLen - 1] != '.') {
            continue;
        }
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name + prefixLen, &end, 10);
        struct stat st {};
        if (*end != '\0' || pid == SelfPid() || UnixProcessIsAlive(static_cast<uint32_t>(pid)) ||
            fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid()) {
            continue;
        }
        char name[KV_IPC_MAX_PATH];
        KvStrPrintf(name, sizeof name, "/%s", e->d_name);
        shm_unlink(name);
    }
    closedir(dir);
}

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

// Joins the region under this copy's spin lock: the first copy's registry wins.
BlkSHFileDataTag* Attach() {
    BlkSHFileDataTag* fresh = RegistryCreate();
    if (fresh == nullptr) {
        return nullptr;
    }
    BlkSHFileDataTag* used = fresh;
    g_private = SHDataInit(fresh, &used) != KV_OK;
    if (g_private || used == nullptr) {
        // Without the region this copy keeps a registry of its own; that serves every
        // process with a single copy of the library.
        used = fresh;
        g_private = true;
    } else if (used != fresh) {
        RegistryDestroy(fresh);
    }
    g_registry = used;
    return used;
}

// The registry, made on first use before the first start; null after the last stop unless
// `create` asks for a new one.
BlkSHFileDataTag* Registry(bool create) {
    KvAtomicGetLock(&g_ipcLock);
    BlkSHFileDataTag* r = g_registry;
    if (r == nullptr || (r == kRegistryGone && create)) {
        r = Attach();
    } else if (r == kRegistryGone) {
        r = nullptr;
    }
    KvAtomicReleaseLock(&g_ipcLock);
    return r;
}

// At exit or unload this copy leaves the region, so the region of a process that ends
// without a library stop does not outlive it. The registry stays: later destructors may
// still close their objects through it.
struct RegionExitDetach {
    ~RegionExitDetach() {
        KvAtomicGetLock(&g_ipcLock);
        bool last = false;
        SHDataDeinit(&last);
        KvAtomicReleaseLock(&g_ipcLock);
    }
} g_regionExitDetach;

}  // namespace

void SHDataName(char* name, uint32_t capacity) {
    char exe[KV_IPC_MAX_PATH];
    GetExecutableFilePath(exe, sizeof exe);
    KvStrPrintf(name, capacity, "/kv.%08x.%d", UnixName2Key(KV_IPC_KEY_PLAIN, exe),
                static_cast<int>(SelfPid()));
}

uint32_t SHDataInit(BlkSHFileDataTag* offered, BlkSHFileDataTag** used) {
    if (used == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    char name[128];
    SHDataName(name, sizeof name);
    const uint64_t startTime = SelfStartTime();
    uint32_t shortLooks = 0;
    for (uint32_t attempt = 0; attempt < kRegionAttempts; ++attempt) {
        bool created = true;
        int fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            if (errno != EEXIST) {
                return KV_ERR_RESOURCE;
            }
            created = false;
            fd = shm_open(name, O_RDWR, 0);
            if (fd < 0) {
                if (errno == ENOENT) {
                    continue;
                }
                return KV_ERR_RESOURCE;
            }
        }
        struct stat st {};
        if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
            close(fd);
            return KV_ERR_RESOURCE;  // not ours: never read another user's region
        }
        if (created) {
            if (ftruncate(fd, sizeof(BlkSHDataTag)) != 0) {
                close(fd);
                shm_unlink(name);
                return KV_ERR_RESOURCE;
            }
            SweepDeadRegions(name);
        } else if (st.st_size < static_cast<off_t>(sizeof(BlkSHDataTag))) {
            // Another copy in this process is sizing it; one that stays short is abandoned.
            close(fd);
            if (++shortLooks >= kRegionShortLooks) {
                shm_unlink(name);
                shortLooks = 0;
            }
            Sleep(kRegionSleepMs);
            continue;
        }
        void* map = mmap(nullptr, sizeof(BlkSHDataTag), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            return KV_ERR_RESOURCE;
        }
        auto* r = static_cast<BlkSHDataTag*>(map);
        if (!created && RegionIsStale(r, startTime)) {
            munmap(map, sizeof(BlkSHDataTag));
            shm_unlink(name);
            continue;
        }
        RegionLock(r);
        const uint32_t state = __atomic_load_n(&r->state, __ATOMIC_ACQUIRE);
        if (state == KV_SHDATA_REMOVED) {
            // Its last copy left while we joined; start over with a fresh region.
            RegionUnlock(r);
            munmap(map, sizeof(BlkSHDataTag));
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
        g_region = r;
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
    // A forked child sees its parent's region: it must leave it as it is.
    if (r->pid == SelfPid()) {
        RegionLock(r);
        if (r->copies > 0 && --r->copies == 0) {
            char name[128];
            SHDataName(name, sizeof name);
            shm_unlink(name);
            r->registry = 0;
            __atomic_store_n(&r->state, KV_SHDATA_REMOVED, __ATOMIC_RELEASE);
            *last = true;
        }
        RegionUnlock(r);
    }
    munmap(r, sizeof(BlkSHDataTag));
    g_region = nullptr;
    return KV_OK;
}

uint32_t UnixIpcInit() {
    return Registry(true) != nullptr ? KV_OK : KV_ERR_RESOURCE;
}

uint32_t UnixIpcDeinit() {
    KvAtomicGetLock(&g_ipcLock);
    uint32_t rc = KV_OK;
    BlkSHFileDataTag* r = g_registry;
    if (r != nullptr && r != kRegistryGone) {
        bool last = g_private;
        if (!g_private) {
            rc = SHDataDeinit(&last);
        }
        if (rc == KV_OK) {
            if (last) {
                RegistryDestroy(r);
            }
            g_registry = kRegistryGone;
            g_private = false;
        }
    }
    KvAtomicReleaseLock(&g_ipcLock);
    return rc;
}

uint32_t UnixIpcBeginPath(const char* path, BlkFileDataTag** transaction) {
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    pthread_mutex_lock(&r->mutex);
    BlkFileDataTag* t = FindByPath(r->transactions, path);
    if (t == nullptr) {
        t = static_cast<BlkFileDataTag*>(std::calloc(1, sizeof(BlkFileDataTag)));
        if (t == nullptr || UnixNamelessMtxInit(&t->mutex) != KV_OK) {
            std::free(t);
            pthread_mutex_unlock(&r->mutex);
            return KV_ERR_NO_MEMORY;
        }
        KvStrCopy(t->path, sizeof t->path, path);
        t->next = r->transactions;
        r->transactions = t;
    }
    t->refCount += 1;
    pthread_mutex_unlock(&r->mutex);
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
    pthread_mutex_lock(&r->mutex);
    if (--transaction->refCount == 0) {
        Unlink(&r->transactions, transaction);
        UnixNamelessMtxDeinit(&transaction->mutex);
        std::free(transaction);
    }
    pthread_mutex_unlock(&r->mutex);
}

BlkFileInfoTag* UnixIpcAcquireFile(const char* path) {
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return nullptr;
    }
    pthread_mutex_lock(&r->mutex);
    BlkFileInfoTag* f = FindByPath(r->files, path);
    if (f != nullptr) {
        f->refCount += 1;
    }
    pthread_mutex_unlock(&r->mutex);
    return f;
}

uint32_t UnixIpcAddFile(BlkFileInfoTag* file) {
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    pthread_mutex_lock(&r->mutex);
    file->next = r->files;
    r->files = file;
    pthread_mutex_unlock(&r->mutex);
    return KV_OK;
}

bool UnixIpcReleaseFile(BlkFileInfoTag* file) {
    BlkSHFileDataTag* r = Registry(false);
    if (r == nullptr) {
        return false;
    }
    pthread_mutex_lock(&r->mutex);
    const bool gone = --file->refCount == 0;
    if (gone) {
        Unlink(&r->files, file);
    }
    pthread_mutex_unlock(&r->mutex);
    return gone;
}
