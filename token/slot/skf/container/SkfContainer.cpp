// Opening, creating, closing, deleting and listing containers, and their type.

#include "slot/skf/container/SkfContainer.h"

#include <cstring>
#include <initializer_list>

#include "platform/base/KvResult.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/skf/api/SkfApi.h"
#include "slot/skf/api/SkfCall.h"

namespace {

constexpr uint32_t kReasonDelete = 5;
constexpr uint32_t kReasonCreate = 6;
constexpr uint32_t kDeleteWhole = 0x33;
// SM2's number in the container information record; key generation uses a different numbering for
// its algorithm argument.
constexpr uint32_t kAlgSm2 = 1;

// Builds the record of an open container from its application's identifiers and registers it. The
// registration fills in record.handle, and the caller's handle is written only when that succeeds.
uint32_t NewContainerHandle(const SkfAppRecord& app, uint32_t slotContainer, HCONTAINER* out) {
    SkfContainerRecord record{};
    record.dev = app.dev;
    record.app = app.handle;
    record.slot = app.slot;
    record.slotApp = app.slotApp;
    record.slotContainer = slotContainer;
    const uint32_t rc = SkfNewContainerHandle(&record);
    if (rc == KV_OK) {
        *out = SkfHandleOut(record.handle);
    }
    return rc;
}

enum class Reach { kOpen, kCreate };

// Shared path of create and open: resolve the application, check the pointers, obtain the token's
// container id by creating or finding it, then wrap that id in a new SKF handle. The name argument
// is the one given to SkfCall, so each entry point keeps its own.
ULONG OpenOrCreate(const char* name, HAPPLICATION hApplication, LPSTR szContainerName,
                   HCONTAINER* phContainer, Reach reach) {
    SkfCall call(name);
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (szContainerName == nullptr || phContainer == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t slotContainer = 0;
    if (reach == Reach::kCreate) {
        // Creating needs the cached PIN verified first; opening an existing container skips this
        // step.
        SKF_CHECK(call, SkfVerifyCachedPin(app->slot, app->slotApp, kReasonCreate));
        SKF_CHECK(call, SlotCall_CntCreate(app->slotApp, szContainerName, &slotContainer));
    } else {
        // GM/T 0016 has no code of its own for a missing container: a missing file's.
        SKF_CHECK(call,
                  SkfMissingAs(SlotCall_CntFind(app->slotApp, szContainerName, &slotContainer),
                               KV_ERR_SW_NOT_FOUND, SAR_FILE_NOT_EXIST));
    }
    return call.Return(NewContainerHandle(*app, slotContainer, phContainer));
}

ULONG CloseContainer(HCONTAINER hContainer) {
    SkfCall call("KvSKF_CloseContainer");
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    // Works on the tree under the handle, so whatever is registered below the container is closed
    // with it.
    return call.Return(SkfCloseContainerTree(container->handle));
}

}  // namespace

uint32_t SkfContainerInfo(const SkfContainerRecord& container, SlotCntInfo* info) {
    // Clears the record first, so that fields the slot call does not fill read as zero.
    std::memset(info, 0, sizeof(*info));
    return SkfFromSlot(SlotCall_CntGetInfo(container.slotContainer, info));
}

// The answer comes through rsa1 and is written only on success; the return value is the result
// code, so callers must test that before using the flag.
uint32_t SkfIsRsa1(const SkfContainerRecord& container, bool* rsa1) {
    SlotCntInfo info{};
    const uint32_t rc = SkfContainerInfo(container, &info);
    if (rc == KV_OK) {
        *rsa1 = std::memcmp(info.name, "RSA1", 5) == 0;
    }
    return rc;
}

uint32_t SkfSignFlagKeySpec(const SkfContainerRecord& container, bool signFlag, uint32_t* keySpec) {
    bool rsa1 = false;
    const uint32_t rc = SkfIsRsa1(container, &rsa1);
    // For "RSA1" the flag is forced to false: signFlag true gives true && !true, which selects the
    // exchange pair. In any other container the flag decides alone.
    if (rc == KV_OK) {
        *keySpec = SlotKeyPairFromSignFlag(signFlag && !rsa1);
    }
    return rc;
}

ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                          HCONTAINER* phContainer) try {
    return OpenOrCreate("KvSKF_CreateContainer", hApplication, szContainerName, phContainer,
                        Reach::kCreate);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                        HCONTAINER* phContainer) try {
    return OpenOrCreate("KvSKF_OpenContainer", hApplication, szContainerName, phContainer,
                        Reach::kOpen);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_CloseContainer(HCONTAINER hContainer) try {
    return CloseContainer(hContainer);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName) try {
    SkfCall call("KvSKF_DeleteContainer");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (szContainerName == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    uint32_t slotContainer = 0;
    // The lookup comes before the PIN check, so an unknown name ends the call without the cached
    // PIN being used.
    SKF_CHECK(call, SlotCall_CntFind(app->slotApp, szContainerName, &slotContainer));
    SKF_CHECK(call, SkfVerifyCachedPin(app->slot, app->slotApp, kReasonDelete));
    SKF_CHECK(call, SlotCall_CntDelete(slotContainer, kDeleteWhole));
    // A handle may still be open on the container just deleted. It is looked up by the token's id
    // and closed, so that it does not outlive the container; finding none is normal and not an
    // error.
    SkfHandle open = 0;
    if (SkfFindContainerBySlotId(slotContainer, &open) == KV_OK) {
        SKF_CHECK(call, CloseContainer(SkfHandleOut(open)));
    }
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}

ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) try {
    SkfCall call("KvSKF_EnumContainer");
    SkfAppRecord* app = nullptr;
    SKF_CHECK(call, call.App(hApplication, &app));
    if (pulSize == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    // Only the size pointer is checked here; the name buffer is passed on as given, null included.
    return call.Return(SlotCall_CntListName(app->slotApp, szContainerName, pulSize));
} catch (...) {
    return SkfCaught();
}

// The type follows the first key pair present: the signing pair, else the exchange pair.
ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) try {
    SkfCall call("KvSKF_GetContainerType");
    SkfContainerRecord* container = nullptr;
    SKF_CHECK(call, call.Container(hContainer, &container));
    if (pulContainerType == nullptr) {
        return call.Return(SAR_INVALIDPARAMERR);
    }
    SlotCntInfo info{};
    SKF_CHECK(call, SkfContainerInfo(*container, &info));
    // Either half of a pair is enough for it to count as present.
    constexpr uint32_t kHasKey = KV_SLOT_CNT_HAS_PUBLIC | KV_SLOT_CNT_HAS_PRIVATE;
    *pulContainerType = SKF_CONTAINER_TYPE_NONE;
    // The order of this list is the precedence. With no key on the signing side and an SM2 key on
    // the exchange side, the second pass sets the ECC type; with neither, the type stays NONE.
    for (const SlotCntSideInfo* side : {&info.sign, &info.exch}) {
        if ((side->keyFlags & kHasKey) != 0) {
            *pulContainerType =
                side->algorithm == kAlgSm2 ? SKF_CONTAINER_TYPE_ECC : SKF_CONTAINER_TYPE_RSA;
            // Stopping here keeps the exchange side from overwriting the signing side's answer.
            break;
        }
    }
    return call.Return(SAR_OK);
} catch (...) {
    return SkfCaught();
}
