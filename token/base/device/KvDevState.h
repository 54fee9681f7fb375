#pragma once
// The device layer's process-wide state and the internal operations its files share.

#include <cstdint>
#include <mutex>

#include "platform/ipc/KvMutex.h"
#include "platform/base/KvNoThrow.h"
#include "base/device/KvDevSecure.h"
#include "base/device/KvDevTable.h"
#include "base/device/KvDevice.h"
#include "base/device/KvTransportOps.h"

// One slot as this process sees it.
struct KvDevLocal {
    uint32_t index;    // the slot's number while assigned here, else 0
    uint32_t variant;  // protocol variant passed to the transport's Open
    void* channel;     // null: not open in this process
    BlkUnixMutexTag* mutex;
    uint64_t hold;       // serial of this process's current hold of the mutex (KvDevHoldSerial)
    uint64_t transmits;  // commands sent on the slot by this process, atomically counted
    uint32_t holders;    // threads of this process holding the mutex (KvDevHolders)
    KvDevSession session;
    void* blob[KV_DEV_BLOBS];
    uint32_t blobSize[KV_DEV_BLOBS];
};

struct KvDevProcess {
    KvDevConfig config;
    BlkUnixShmTag* table;
    KvDevLocal local[KV_DEV_SLOTS];
    bool initialised;
    uint32_t added[KV_DEV_SLOTS];  // slots opened by the current enumeration
    uint32_t addedCount;
};

KvDevProcess& KvDevState();

// Transport flag bits in the order the layer initialises, enumerates and finalises them.
constexpr uint32_t KV_DEV_TRANSPORT_BITS[] = {0, 1, 2, 7, 8};

// Runs an entry point's body so that no C++ exception leaves the layer.
template <class F>
uint32_t KvDevNoThrow(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return KvCaughtResult(KV_ERR_NO_MEMORY, KV_ERR_INVALID_DATA);
    }
}

// Slot number (1 to 32) to its records; KV_ERR_DEV_BAD_SLOT outside that range.
uint32_t KvDevGetSlot(uint32_t slot, KvDevLocal** local, KvDevShmSlot** shared);
// The records and transport of a slot that this process has open; KV_ERR_DEV_NO_DEVICE when
// it has no channel on it.
uint32_t KvDevOpenedSlot(uint32_t slot, KvDevLocal** local, KvDevShmSlot** shared,
                         KvTransportOps* ops);
// 0-based index to the slot record in the mapped table.
KvDevShmSlot* KvDevGetShmSlot(uint32_t index);

// KV_ERR_DEV_REJECTED unless the id passes the transport's allow and deny lists.
uint32_t KvDevCheckVidPid(uint32_t vidPid, uint32_t type);

// Whether an exchange that ended with `rc` is tried once more: after 6FFA, and after 6FFB or
// 6FFF (the token dropped the session, which ends here too) unless the command is the
// pseudo-command, which would fetch nothing the second time.
bool KvDevRetryAfter(uint32_t rc, bool pseudo, KvDevSession* session);

uint32_t KvDevOpenSlot(uint32_t slot, uint32_t variant);
// Gives the slot's device back (unclaimed) when the calling thread holds the slot's lock
// `holds` times: 1 in the last unlock of a hold, 0 after an exchange made without the lock.
void KvDevReleaseAtHold(KvDevLocal& local, const KvDevShmSlot& shared, uint32_t holds);
// Forgets this process's channel on a slot whose device left or was closed: the secure session
// ends and the table slot is freed. The mutex and the blobs stay.
void KvDevDropChannel(KvDevLocal& local, KvDevShmSlot& shared);
// The lock under which a thread's first hold of a slot's mutex is counted in `holders`, and a
// channel is closed only while no other thread of the process holds the mutex.
std::mutex& KvDevHolders();
uint32_t KvDevOnFound(const char* name, const char* text, uint32_t vidPid, uint32_t type);
