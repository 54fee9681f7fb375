#pragma once
// The SKF handles of one process: seven kinds of handle, each a record in its kind's list, all
// guarded by one process-local recursive mutex.
//
// A handle is kind << 24 | a random 24-bit id, never 0 or 0xFFFFFF in the id and unique within
// its kind (ids of different kinds may coincide; the kind byte keeps them apart). A device
// handle has kind 0, so it is its bare id.
//
// Locking: every SKF call keeps an SkfLockState (0 at entry). Its first lookup takes the handle
// mutex and sets the state to 1; later lookups of the call see 1 and do not lock again; the
// call's exit (SkfReturn) releases it. Record pointers returned by lookups stay valid until
// then, and a close by another thread waits for the mutex, so a handle is never freed under a
// call that is using it. Lookups check kind and existence: a closed handle, one of another kind
// or any other value gives SAR_INVALIDHANDLEERR.
//
// The layer counts as set up exactly while the handle mutex exists (SkfHandlesCreate to
// SkfHandlesDestroy); before that every lookup fails with KV_ERR_INVALID_PARAM.

#include <cstdint>

#include "base/symm/KvSymmCtx.h"
#include "gmt0016/gmt0016.h"
#include "slot/skf/SkfSlotClient.h"

using SkfHandle = uintptr_t;
using SkfLockState = int32_t;

enum SkfHandleKind : uint32_t {
    SKF_KIND_DEVICE = 0,
    SKF_KIND_APP = 1,
    SKF_KIND_CONTAINER = 2,
    SKF_KIND_HASH = 3,
    SKF_KIND_KEY = 4,
    SKF_KIND_MAC = 5,
    SKF_KIND_AGREEMENT = 6,
};
constexpr uint32_t SKF_KIND_COUNT = 7;

constexpr uint32_t SkfHandleKindOf(SkfHandle handle) {
    return static_cast<uint32_t>(handle >> 24);
}

// The handle is the first field of every record: the list's id draw reads it there. kKind names
// the record's list.
struct SkfDevRecord {
    static constexpr SkfHandleKind kKind = SKF_KIND_DEVICE;
    SkfHandle handle;
    uint32_t slot;  // 1..32
};

struct SkfAppRecord {
    static constexpr SkfHandleKind kKind = SKF_KIND_APP;
    SkfHandle handle;
    SkfHandle dev;
    uint32_t slot;
    char name[33];
    uint32_t slotApp;
};

struct SkfContainerRecord {
    static constexpr SkfHandleKind kKind = SKF_KIND_CONTAINER;
    SkfHandle handle;
    SkfHandle dev;
    SkfHandle app;
    uint32_t slot;
    uint32_t slotApp;
    uint32_t slotContainer;
};

struct SkfHashRecord {
    static constexpr SkfHandleKind kKind = SKF_KIND_HASH;
    SkfHandle handle;
    SkfHandle dev;
    uint32_t slotHash;  // 0 once released
    uint32_t slot;
    uint32_t hashAlg;   // KvHashAlgId
    uint32_t zPending;  // 1 while Z has not been fed
    uint8_t z[32];
};

struct SkfKeyRecord {
    static constexpr SkfHandleKind kKind = SKF_KIND_KEY;
    SkfHandle handle;
    SkfHandle dev;
    SkfHandle app;        // 0 for a key bound to no container
    SkfHandle container;  // 0 likewise
    uint32_t slot;
    uint32_t keyType;  // KvSymmAlgId
    uint32_t mode;     // SKF_MODE_*
    uint32_t padding;
    // A key set with SKF_SetSymmKey stays on the host (the token takes no plain key): its cipher
    // runs in software, `host` holding the running operation (direction 1 encrypt, 2 decrypt, 0
    // none). The whole record is wiped when it goes.
    uint32_t onHost;
    uint32_t plainKeyLen;
    uint8_t plainKey[32];
    uint32_t hostDirection;
    KvSymmCtx host;
    SlotSKeyHandle slotKey;  // 0 for a key on the host
};

struct SkfMacRecord {
    static constexpr SkfHandleKind kKind = SKF_KIND_MAC;
    SkfHandle handle;
    SkfHandle key;
    SkfHandle dev;
    SkfHandle app;
    SkfHandle container;
    uint32_t slot;
    SlotSKeyHandle slotKey;  // the MAC state lives in the slot key object
};

struct SkfAgreementRecord {
    static constexpr SkfHandleKind kKind = SKF_KIND_AGREEMENT;
    SkfHandle handle;
    SkfHandle dev;
    SkfHandle app;
    SkfHandle container;
    uint32_t slot;
    uint32_t keyType;
    uint32_t mode;
    SlotSKeyHandle slotAgreement;
};

// Creates the seven lists and the handle mutex; KV_OK when they already exist.
uint32_t SkfHandlesCreate();
// Drops every record, the lists and the mutex. Only for the layer's own teardown.
void SkfHandlesDestroy();
bool SkfHandlesReady();

uint32_t SkfHandleLock(SkfLockState* state);
void SkfHandleUnlock(SkfLockState* state);

// Lookups: lock (see above), then the record of the handle in its kind's list.
uint32_t SkfGetDev(SkfHandle handle, SkfDevRecord** out, SkfLockState* state);
uint32_t SkfGetApp(SkfHandle handle, SkfAppRecord** out, SkfLockState* state);
uint32_t SkfGetContainer(SkfHandle handle, SkfContainerRecord** out, SkfLockState* state);
uint32_t SkfGetHash(SkfHandle handle, SkfHashRecord** out, SkfLockState* state);
uint32_t SkfGetKey(SkfHandle handle, SkfKeyRecord** out, SkfLockState* state);
uint32_t SkfGetMac(SkfHandle handle, SkfMacRecord** out, SkfLockState* state);
uint32_t SkfGetAgreement(SkfHandle handle, SkfAgreementRecord** out, SkfLockState* state);

// New handles: the record has every field but the handle filled in; the call draws the id,
// writes the handle into the record and stores a copy. The caller holds the handle mutex (through
// a lookup of its call), except for a device handle, which locks on its own.
uint32_t SkfNewDevHandle(SkfDevRecord* record);
uint32_t SkfNewAppHandle(SkfAppRecord* record);
uint32_t SkfNewContainerHandle(SkfContainerRecord* record);
uint32_t SkfNewHashHandle(SkfHashRecord* record);
uint32_t SkfNewKeyHandle(SkfKeyRecord* record);
uint32_t SkfNewMacHandle(SkfMacRecord* record);
uint32_t SkfNewAgreementHandle(SkfAgreementRecord* record);

// Cascading removal of a record and of every record below it. Nothing is released on the
// token. The caller holds the handle mutex; a failed removal stops the cascade and is returned.
uint32_t SkfCloseContainerTree(SkfHandle container);
uint32_t SkfCloseAppTree(SkfHandle app);
uint32_t SkfCloseDevTree(SkfHandle dev);
// Removes every container record of the slot container id.
uint32_t SkfDropContainerById(uint32_t slotContainer);
// The first open application of a device with exactly this name, and the first open container
// of a slot container handle: KV_OK with *out, or SAR_INVALIDHANDLEERR when there is none. The
// caller holds the handle mutex.
uint32_t SkfFindAppByName(SkfHandle dev, const char* name, SkfHandle* out);
uint32_t SkfFindContainerBySlotId(uint32_t slotContainer, SkfHandle* out);

// The work of SKF_CloseHandle: a hash, session-key, MAC or agreement handle; other kinds give
// SAR_INVALIDHANDLEERR. A session key is destroyed on the token first (its MACs go with it),
// and a hash context released there. The state is the caller's.
uint32_t SkfCloseHandleByKind(SkfHandle handle, SkfLockState* state);
