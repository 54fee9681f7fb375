#pragma once
// The process's registry of open object files, and the per-process region through which
// every copy of the common library in one process finds the same registry.
//
// A process must hold one descriptor per object file: closing any descriptor of a file drops
// all of the process's record locks on it. So all handles of one path in a process share one
// BlkFileInfoTag, and the copies of the library in a process (each with its own globals)
// share one registry, whose address they exchange through the region file
// "kv.<hash of the program path>.<pid>" in the user's object directory, where no other user
// can put anything under the names of the process ids to come.

#include <pthread.h>

#include <cstdint>

#include "platform/base/KvResult.h"
#include "platform/ipc/UnixIpcUtils.h"
#include "platform/ipc/UnixLockWait.h"

// One per open path per process.
struct BlkFileInfoTag {
    pthread_mutex_t* mutex;  // queues the process's threads for the lock byte
    char path[KV_IPC_MAX_PATH];
    uint32_t length;
    uint32_t fd;
    uint32_t refCount;
    uint32_t pid;          // the process that opened it
    BlkLockWaitTag* wait;  // a mutex file's wait block, mapped at the first wait; else null
    BlkFileInfoTag* next;
};

// Serialises the opening and closing of one path between the threads of a process.
struct BlkFileDataTag {
    char path[KV_IPC_MAX_PATH];
    pthread_mutex_t* mutex;
    uint32_t refCount;
    BlkFileDataTag* next;
};

struct BlkSHFileDataTag {
    pthread_mutex_t mutex;  // recursive; guards both lists
    BlkFileInfoTag* files;
    BlkFileDataTag* transactions;
};

constexpr uint32_t KV_SHDATA_MAGIC = 0x53484400;
constexpr uint32_t KV_SHDATA_NEW = 0;
constexpr uint32_t KV_SHDATA_IN_USE = 1;
constexpr uint32_t KV_SHDATA_REMOVED = 2;

// The rendezvous region. The owner's start time tells a region of this process from one left
// by a dead process that had the same id; such a region is removed and made again.
struct BlkSHDataTag {
    uint32_t magic;
    uint32_t state;
    uint32_t copies;    // library copies attached
    uint32_t spin;      // 0 free, else the id of the process that holds it (KvPidSpinLock)
    uint64_t registry;  // address of the BlkSHFileDataTag, meaningful in this process only
    uint32_t pid;       // the process that made the region
    uint32_t reserved;
    uint64_t startTime;  // that process's start time in clock ticks since boot
};

// The region's name of a process running a program, a file name in the user's object
// directory: "kv.%08x.%d" with a 31-bit keyed hash (under the user's secret, UnixIpcSecret.h)
// of the program's path and the process id. KV_ERR_RESOURCE when the user's secret cannot be
// had.
uint32_t SHDataNameFor(const char* programPath, uint32_t pid, char* name, uint32_t capacity);
// The name for this process.
uint32_t SHDataName(char* name, uint32_t capacity);

// Attach to or detach from the region. SHDataInit offers a registry and reports the one
// the region holds (the offered one when this is the first copy).
uint32_t SHDataInit(BlkSHFileDataTag* offered, BlkSHFileDataTag** used);
// *last is set when this was the last copy attached; the region is then removed.
uint32_t SHDataDeinit(bool* last);

// Library start and stop of the registry. KV_ERR_RESOURCE when the region cannot be made
// (object files then cannot be opened in this process). In a forked child the first call of
// any of these functions drops what the parent had and starts afresh.
uint32_t UnixIpcInit();
uint32_t UnixIpcDeinit();

// Registry operations of the object-file layer. Without a registry (after the last stop)
// they fail with KV_ERR_NO_MEMORY; before the first start the registry is made on first use.
uint32_t UnixIpcBeginPath(const char* path, BlkFileDataTag** transaction);
void UnixIpcEndPath(BlkFileDataTag* transaction);

// A path's transaction for a scope; Result() tells whether it began.
class UnixIpcPathTransaction {
public:
    explicit UnixIpcPathTransaction(const char* path) : rc_(UnixIpcBeginPath(path, &t_)) {}
    ~UnixIpcPathTransaction() {
        if (rc_ == KV_OK) {
            UnixIpcEndPath(t_);
        }
    }
    UnixIpcPathTransaction(const UnixIpcPathTransaction&) = delete;
    UnixIpcPathTransaction& operator=(const UnixIpcPathTransaction&) = delete;

    uint32_t Result() const { return rc_; }

private:
    BlkFileDataTag* t_ = nullptr;
    uint32_t rc_;
};
// The entry of a path with its reference count raised, or null.
BlkFileInfoTag* UnixIpcAcquireFile(const char* path);
uint32_t UnixIpcAddFile(BlkFileInfoTag* file);
// Lowers the reference count; at 0 the entry leaves the registry and true is returned.
bool UnixIpcReleaseFile(BlkFileInfoTag* file);
