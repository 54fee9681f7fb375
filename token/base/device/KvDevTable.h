#pragma once
// The device table shared by every process of the user: 32 slot records in a named
// shared-memory object, a cross-process format (host byte order). Its lock (the shared
// memory's) is recursive per thread, and a holder that dies frees it.

#include <cstddef>
#include <cstdint>

#include "platform/ipc/KvShareMem.h"

constexpr uint32_t KV_DEV_PATH_MAX = 4096;

// flags
constexpr uint32_t KV_DEV_SLOT_IN_USE = 0x1;  // taken by a device name
constexpr uint32_t KV_DEV_SLOT_PRESENT = 0x2;
constexpr uint32_t KV_DEV_SLOT_SPLIT = 0x4;  // extended APDUs go out as ENVELOPE pieces

struct KvDevShmSlot {
    uint32_t type;  // transport type of the device recorded here
    uint32_t flags;
    char path[KV_DEV_PATH_MAX];  // the device name, NUL-terminated
    char text[KV_DEV_PATH_MAX];  // a second enumeration text; all zero in this system
    uint32_t vidpid;
};
static_assert(sizeof(KvDevShmSlot) == 8204, "slot record layout is shared between processes");
static_assert(offsetof(KvDevShmSlot, path) == 8 && offsetof(KvDevShmSlot, text) == 4104 &&
                  offsetof(KvDevShmSlot, vidpid) == 8200,
              "slot record layout is shared between processes");

constexpr uint32_t KV_DEV_SHM_SIZE = 32 * sizeof(KvDevShmSlot);
static_assert(KV_DEV_SHM_SIZE == 262528, "table size is shared between processes");

// "D872B902-F0DD-46a8-94E5-ABD1FA179F3F_%08X" of the product id.
void KvDevTableName(uint32_t productId, char* name, uint32_t capacity);
// "KvDevMutex_%08X_%02d" of the product id and the 0-based slot index.
void KvDevMutexName(uint32_t productId, uint32_t index, char* name, uint32_t capacity);

// How long a process waits for the table lock. It is held for a few reads and writes of the
// table and a USB listing: a holder that keeps it this long has stopped, and the operation fails
// with KV_ERR_TIMEOUT rather than wait on it.
constexpr int32_t KV_DEV_TABLE_WAIT_MS = 5000;

// Holds the table lock for a scope.
class CKvDevTableLock {
public:
    explicit CKvDevTableLock(BlkUnixShmTag* shm)
        : shm_(shm), rc_(KvShareMemLockTimeout(shm, KV_DEV_TABLE_WAIT_MS)) {}
    CKvDevTableLock(const CKvDevTableLock&) = delete;
    CKvDevTableLock& operator=(const CKvDevTableLock&) = delete;
    ~CKvDevTableLock() {
        if (rc_ == KV_OK) {
            KvShareMemUnlock(shm_);
        }
    }
    uint32_t Result() const { return rc_; }

private:
    BlkUnixShmTag* shm_;
    uint32_t rc_;
};
