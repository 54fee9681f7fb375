// The seven handle lists and the handle mutex.

#include "slot/skf/SkfHandles.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "platform/base/KvMem.h"
#include "platform/ipc/KvMutex.h"
#include "base/KvList.h"
#include "slot/skf/SkfInit.h"
#include "slot/skf/SkfResult.h"

namespace {

// Stores the records behind SKF handles in one list per kind and finds, adds and removes them
// under a single mutex. A lookup locks through the caller's SkfLockState and returns the stored
// record; the removal and search helpers take no lock and rely on that earlier lookup. Closing a
// parent matches the parent handles kept in the records below it and drops those first. The mutex
// pointer doubles as the sign that the layer is set up, so it is published last.
std::atomic<BlkUnixMutexTag*> g_mutex{nullptr};
KvList* g_lists[SKF_KIND_COUNT] = {};

// The list calls this to make its own copy of a record, so the caller's record may be a local
// variable. A failed allocation gives null.
template <typename R>
void* SkfRecordCopy(const void* item) {
    void* copy = nullptr;
    return KvMemAlloc(&copy, item, sizeof(R)) == KV_OK ? copy : nullptr;
}

// Records may hold key material (a session key's plain value), so every record is cleared.
template <typename R>
void SkfRecordFree(void* item) {
    KvMemSafeClear(item, sizeof(R));
    KvMemFree(&item);
}

int SkfHandleCompare(const void* item, const void* key) {
    return *static_cast<const SkfHandle*>(item) == *static_cast<const SkfHandle*>(key) ? 0 : 1;
}

// Matches the records whose parent field (dev, app, container or key) is the key handle.
template <typename R, SkfHandle R::*Parent>
int SkfMatchParent(const void* item, const void* key) {
    // The parent field is a template argument, so one matcher serves each link; SkfMacRecord alone
    // is matched by key, container, app and dev.
    return static_cast<const R*>(item)->*Parent == *static_cast<const SkfHandle*>(key) ? 0 : 1;
}

template <typename R>
uint32_t CreateList() {
    // The list lands at the index of the record's kKind, so the order in which lists are created
    // does not matter.
    return KvListCreate(&g_lists[R::kKind], SkfRecordCopy<R>, SkfRecordFree<R>, SkfHandleCompare);
}

template <typename R>
uint32_t SkfHandleFind(SkfHandle handle, R** out, SkfLockState* state) {
    if (out == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    // From here on the mutex may be held even when the lookup fails: a wrong kind or an unknown
    // handle returns with the state at 1. The caller must therefore unlock on its error paths too.
    uint32_t rc = SkfHandleLock(state);
    if (rc != KV_OK) {
        return rc;
    }
    // A handle of another kind can never be in this list; checking the kind byte first also
    // keeps a foreign handle whose id happens to match out.
    if (SkfHandleKindOf(handle) != R::kKind) {
        return SAR_INVALIDHANDLEERR;
    }
    void* item = nullptr;
    rc = KvListFind(g_lists[R::kKind], &handle, &item);
    if (rc == KV_ERR_NOT_FOUND) {
        return SAR_INVALIDHANDLEERR;
    }
    if (rc == KV_OK) {
        *out = static_cast<R*>(item);
    }
    return rc;
}

template <typename R>
uint32_t SkfNewHandle(R* record) {
    if (record == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    KvList* list = g_lists[R::kKind];
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t id = 0;
    uint32_t rc = KvListNewId(list, &id);
    if (rc != KV_OK) {
        return rc;
    }
    // The shift binds tighter than the or: id 0x00ABCD in the container list (kind 2) becomes
    // 0x0200ABCD. The handle is written before the record is stored, so the caller's record and
    // the list's copy both carry it.
    record->handle = static_cast<SkfHandle>(id) | static_cast<SkfHandle>(R::kKind) << 24;
    return KvListPrepend(list, record);
}

template <typename R, SkfHandle R::*Parent>
uint32_t DropChildren(SkfHandle parent) {
    return KvListRemoveAll(g_lists[R::kKind], &parent, SkfMatchParent<R, Parent>);
}

template <typename R>
uint32_t DropRecord(SkfHandle handle) {
    // The list's own not-found code becomes the SKF one, so a handle that is already gone reads
    // the same here as in a lookup.
    uint32_t rc = KvListRemove(g_lists[R::kKind], &handle);
    return rc == KV_ERR_NOT_FOUND ? SAR_INVALIDHANDLEERR : rc;
}

// Runs the removals in order and stops at the first failure.
template <typename... Steps>
uint32_t Cascade(SkfHandle handle, Steps... steps) {
    // The comma fold runs left to right, and once rc is an error the remaining steps are not
    // called and that code is kept. Callers pass the parent's own DropRecord last, so a failed
    // child removal leaves the parent in its list and the close can be tried again.
    uint32_t rc = KV_OK;
    ((rc = rc == KV_OK ? steps(handle) : rc), ...);
    return rc;
}

// Uses a lock state of its own, which works under a caller that already holds the mutex because
// the mutex is recursive. SkfReturn releases this level on success and failure alike, and the code
// returned has already been through its mapping.
uint32_t SkfCloseKeyHandle(SkfHandle handle) {
    SkfLockState state = 0;
    SkfKeyRecord* key = nullptr;
    uint32_t rc = SkfGetKey(handle, &key, &state);
    // A key on the host has no slot object to destroy. For a token key, a failed destroy leaves
    // the key and MAC records in place, so the handle stays usable for another close.
    if (rc == KV_OK && key->onHost == 0) {
        rc = SkfFromSlot(SlotCall_SKeyDestroy(key->slotKey));
    }
    if (rc == KV_OK) {
        rc = Cascade(handle, DropChildren<SkfMacRecord, &SkfMacRecord::key>,
                     DropRecord<SkfKeyRecord>);
    }
    return SkfReturn("SkfCloseKeyHandle", rc, &state);
}

uint32_t SkfCloseHashHandle(SkfHandle handle, SkfLockState* state) {
    SkfHashRecord* hash = nullptr;
    uint32_t rc = SkfGetHash(handle, &hash, state);
    if (rc != KV_OK) {
        return rc;
    }
    if (hash->slotHash != 0) {
        // The context dies with its device anyway; a failed release must not keep the handle.
        (void)SlotCall_HashRelease(hash->slotHash);
        // Cleared before the record is dropped, so that if the removal fails, a second close does
        // not release the same context twice.
        hash->slotHash = 0;
    }
    return DropRecord<SkfHashRecord>(handle);
}

// The lookup comes first because DropRecord neither locks nor checks the kind. Just the host
// record goes; no slot call is made.
template <typename R>
uint32_t SkfFreeHandle(SkfHandle handle, SkfLockState* state) {
    R* record = nullptr;
    uint32_t rc = SkfHandleFind(handle, &record, state);
    return rc == KV_OK ? DropRecord<R>(handle) : rc;
}

}  // namespace

uint32_t SkfHandlesCreate() {
    if (g_mutex.load() != nullptr) {
        return KV_OK;
    }
    uint32_t rc = KV_OK;
    for (uint32_t (*create)() :
         {CreateList<SkfAppRecord>, CreateList<SkfContainerRecord>, CreateList<SkfHashRecord>,
          CreateList<SkfKeyRecord>, CreateList<SkfDevRecord>, CreateList<SkfMacRecord>,
          CreateList<SkfAgreementRecord>}) {
        // After a failure the remaining creators are skipped; SkfHandlesDestroy then frees the
        // lists that were made and passes over the null ones.
        if (rc == KV_OK) {
            rc = create();
        }
    }
    BlkUnixMutexTag* mutex = nullptr;
    if (rc == KV_OK) {
        rc = KvMutexCreate(nullptr, &mutex);
    }
    if (rc != KV_OK) {
        SkfHandlesDestroy();
        return rc;
    }
    // Published last: SkfHandlesReady and SkfHandleLock test this pointer, so a thread that sees
    // it set also finds all the lists in place.
    g_mutex.store(mutex);
    return KV_OK;
}

void SkfHandlesDestroy() {
    for (KvList*& list : g_lists) {
        if (list != nullptr) {
            KvListDestroy(list);
            list = nullptr;
        }
    }
    // The exchange takes the pointer out in one step, so a second call finds null lists and no
    // mutex and does nothing.
    BlkUnixMutexTag* mutex = g_mutex.exchange(nullptr);
    if (mutex != nullptr) {
        KvMutexDestroy(mutex);
    }
}

bool SkfHandlesReady() {
    return g_mutex.load() != nullptr;
}

uint32_t SkfHandleLock(SkfLockState* state) {
    if (state == nullptr) {
        return SAR_INVALIDPARAMERR;
    }
    // One wait per call: SkfHandleUnlock releases once, so a second wait on the recursive mutex
    // would leave it held after the call.
    if (*state == 1) {
        return KV_OK;
    }
    // A call that began after the process started to end finds the layer as being stopped.
    BlkUnixMutexTag* mutex = SkfEnding() ? nullptr : g_mutex.load();
    if (mutex == nullptr) {
        return KV_ERR_INVALID_PARAM;  // not initialised: answered as a failure
    }
    uint32_t rc = KvMutexWait(mutex, -1);
    if (rc == KV_OK) {
        *state = 1;
    }
    return rc;
}

void SkfHandleUnlock(SkfLockState* state) {
    if (state == nullptr || *state != 1) {
        return;
    }
    // SkfEnding is not asked here, unlike in SkfHandleLock, so a call that took the mutex before
    // the process began to end can still give it back.
    BlkUnixMutexTag* mutex = g_mutex.load();
    if (mutex != nullptr) {
        KvMutexRelease(mutex);
    }
    *state = 0;
}

// The type of out selects the record type, and with it the list and the kind that SkfHandleFind
// checks, for this and the lookups below.
uint32_t SkfGetDev(SkfHandle handle, SkfDevRecord** out, SkfLockState* state) {
    return SkfHandleFind(handle, out, state);
}
uint32_t SkfGetApp(SkfHandle handle, SkfAppRecord** out, SkfLockState* state) {
    return SkfHandleFind(handle, out, state);
}
uint32_t SkfGetContainer(SkfHandle handle, SkfContainerRecord** out, SkfLockState* state) {
    return SkfHandleFind(handle, out, state);
}
uint32_t SkfGetHash(SkfHandle handle, SkfHashRecord** out, SkfLockState* state) {
    return SkfHandleFind(handle, out, state);
}
uint32_t SkfGetKey(SkfHandle handle, SkfKeyRecord** out, SkfLockState* state) {
    return SkfHandleFind(handle, out, state);
}
uint32_t SkfGetMac(SkfHandle handle, SkfMacRecord** out, SkfLockState* state) {
    return SkfHandleFind(handle, out, state);
}
uint32_t SkfGetAgreement(SkfHandle handle, SkfAgreementRecord** out, SkfLockState* state) {
    return SkfHandleFind(handle, out, state);
}

uint32_t SkfNewDevHandle(SkfDevRecord* record) {
    SkfLockState state = 0;
    uint32_t rc = SkfHandleLock(&state);
    if (rc == KV_OK) {
        rc = SkfNewHandle(record);
    }
    // Does nothing when the lock failed, since the state is then still 0.
    SkfHandleUnlock(&state);
    return rc;
}
uint32_t SkfNewAppHandle(SkfAppRecord* record) {
    return SkfNewHandle(record);
}
uint32_t SkfNewContainerHandle(SkfContainerRecord* record) {
    return SkfNewHandle(record);
}
uint32_t SkfNewHashHandle(SkfHashRecord* record) {
    return SkfNewHandle(record);
}
uint32_t SkfNewKeyHandle(SkfKeyRecord* record) {
    return SkfNewHandle(record);
}
uint32_t SkfNewMacHandle(SkfMacRecord* record) {
    return SkfNewHandle(record);
}
uint32_t SkfNewAgreementHandle(SkfAgreementRecord* record) {
    return SkfNewHandle(record);
}

// Hash records are absent here and in SkfCloseAppTree because they store just a device handle;
// SkfCloseDevTree removes them.
uint32_t SkfCloseContainerTree(SkfHandle container) {
    return Cascade(container, DropChildren<SkfAgreementRecord, &SkfAgreementRecord::container>,
                   DropChildren<SkfMacRecord, &SkfMacRecord::container>,
                   DropChildren<SkfKeyRecord, &SkfKeyRecord::container>,
                   DropRecord<SkfContainerRecord>);
}

uint32_t SkfCloseAppTree(SkfHandle app) {
    return Cascade(app, DropChildren<SkfAgreementRecord, &SkfAgreementRecord::app>,
                   DropChildren<SkfMacRecord, &SkfMacRecord::app>,
                   DropChildren<SkfKeyRecord, &SkfKeyRecord::app>,
                   DropChildren<SkfContainerRecord, &SkfContainerRecord::app>,
                   DropRecord<SkfAppRecord>);
}

// Records below a device carry its handle directly, so a session key bound to no container (app
// and container 0) is still found and removed here.
uint32_t SkfCloseDevTree(SkfHandle dev) {
    return Cascade(dev, DropChildren<SkfAgreementRecord, &SkfAgreementRecord::dev>,
                   DropChildren<SkfMacRecord, &SkfMacRecord::dev>,
                   DropChildren<SkfKeyRecord, &SkfKeyRecord::dev>,
                   DropChildren<SkfHashRecord, &SkfHashRecord::dev>,
                   DropChildren<SkfContainerRecord, &SkfContainerRecord::dev>,
                   DropChildren<SkfAppRecord, &SkfAppRecord::dev>, DropRecord<SkfDevRecord>);
}

uint32_t SkfDropContainerById(uint32_t slotContainer) {
    KvList* list = g_lists[SKF_KIND_CONTAINER];
    if (list == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The key is a 32-bit slot id, not a handle, so the parent matcher does not fit. Agreement,
    // MAC and key records of the container are not touched, unlike in SkfCloseContainerTree.
    return KvListRemoveAll(list, &slotContainer, [](const void* item, const void* key) {
        return static_cast<const SkfContainerRecord*>(item)->slotContainer ==
                       *static_cast<const uint32_t*>(key)
                   ? 0
                   : 1;
    });
}

namespace {

// The handle of the first record of a kind that `match` accepts.
template <typename R, typename Match>
uint32_t SkfFindFirst(Match match, SkfHandle* out) {
    KvList* list = g_lists[R::kKind];
    if (list == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The visitor captures nothing and gets its context through the data pointer, so the predicate
    // and the result travel together in this struct. It returns 1 on a match, and a total result
    // of 0 means that no record matched.
    struct Search {
        Match* match;
        SkfHandle found;
    } search{&match, 0};
    const uint32_t hit = KvListForEach(
        list,
        [](void* item, void* data) -> uint32_t {
            auto* s = static_cast<Search*>(data);
            const R* record = static_cast<const R*>(item);
            if (!(*s->match)(*record)) {
                return 0;
            }
            s->found = record->handle;
            return 1;
        },
        &search);
    if (hit == 0) {
        return SAR_INVALIDHANDLEERR;
    }
    *out = search.found;
    return KV_OK;
}

}  // namespace

uint32_t SkfFindAppByName(SkfHandle dev, const char* name, SkfHandle* out) {
    return SkfFindFirst<SkfAppRecord>(
        [&](const SkfAppRecord& app) {
            // The compare is bounded by the 33-byte field but includes the terminator, so "APP"
            // does not match "APP1": they differ at index 3. The device check keeps equal names on
            // two tokens apart.
            return app.dev == dev && std::strncmp(app.name, name, sizeof(app.name)) == 0;
        },
        out);
}

uint32_t SkfFindContainerBySlotId(uint32_t slotContainer, SkfHandle* out) {
    return SkfFindFirst<SkfContainerRecord>(
        [&](const SkfContainerRecord& container) {
            return container.slotContainer == slotContainer;
        },
        out);
}

uint32_t SkfCloseHandleByKind(SkfHandle handle, SkfLockState* state) {
    switch (SkfHandleKindOf(handle)) {
        case SKF_KIND_HASH:
            return SkfCloseHashHandle(handle, state);
        // The caller's state is not passed on: the key close locks and unlocks with its own, so
        // the caller's is unchanged afterwards.
        case SKF_KIND_KEY:
            return SkfCloseKeyHandle(handle);
        case SKF_KIND_MAC:
            return SkfFreeHandle<SkfMacRecord>(handle, state);
        case SKF_KIND_AGREEMENT:
            return SkfFreeHandle<SkfAgreementRecord>(handle, state);
        // Device, application and container handles end here, before any lock is taken;
        // 0x02000011, for example, has kind 2 and is refused.
        default:
            return SAR_INVALIDHANDLEERR;
    }
}
