// The object store of a token: key objects of container key pairs and data objects.

#include "driver/ops/file/KvTokFile.h"
#include "slot/keys/SlotKeyPairNumber.h"
#include "slot/store/SlotStore.h"
#include "slot/store/SlotStoreArgs.h"

using namespace slot_store;

namespace {

// Kinds an object may be created with. Private is accepted only with class 0 or 4, so 0x8001 is
// refused, and so is the file kind.
bool ObjectKindOk(uint32_t kind) {
    switch (kind) {
        case 0:
        case KV_TOK_OBJ_CERT:
        case KV_TOK_OBJ_PUB:
        case KV_TOK_OBJ_PRIV:
        case 4:
        case KV_SLOT_OBJ_PRIVATE:
        case KV_SLOT_OBJ_PRIVATE | 4:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The driver fills a local list of at most 512 handles, and ReturnIdList then hands it over under
// the array convention. Only count is required here; the kind goes to the driver unchecked.
uint32_t SlotObjectList(uint32_t appHandle, uint32_t kind, uint32_t* handles, uint32_t* count) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = BeginObjectStore(device, KvSlotOf(app), count != nullptr);
    if (rc != 0) {
        return rc;
    }
    // Captures by reference are fine because ReturnIdList runs the lambda before this function
    // returns, while the lease still holds the device.
    auto fetch = [&](uint32_t* found, uint32_t* n) {
        return SLOT_DRIVER(device.get(), KvTokObjectList, KV_TOK_FN_OBJECT_LIST,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), kind, found, n);
    };
    return ReturnIdList(fetch, handles, count);
}

// Unlike SlotObjectList, no local list stands between: the driver writes straight into the
// caller's array, which is why both pointers must be present.
uint32_t SlotObjectFilter(uint32_t appHandle, uint32_t kind, uint32_t* handles, uint32_t* count) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc =
        BeginObjectStore(device, KvSlotOf(app), handles != nullptr && count != nullptr);
    if (rc != 0) {
        return rc;
    }
    return SLOT_DRIVER(device.get(), KvTokObjectFilter, KV_TOK_FN_OBJECT_FILTER,
                       KvRaw(KvSlotOf(app)), KvAppPartOf(app), kind, handles, count);
}

// Data may be null as far as this layer is concerned; only the length pointer is required, and the
// driver decides what a null buffer means.
uint32_t SlotObjectRead(uint32_t appHandle, uint32_t objHandle, uint8_t* data, uint32_t* length) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = BeginObjectStore(device, KvSlotOf(app), length != nullptr);
    if (rc != 0) {
        return rc;
    }
    // A refusal for a missing login can run this lambda a second time. Both runs use the same
    // arguments and the one lease taken above.
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokObjectRead, KV_TOK_FN_OBJECT_READ,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), objHandle, data, length);
    });
}

// An empty write is refused with KV_ERR_SLOT_BAD_ARG before the driver is reached, so an object
// can't be emptied through this call.
uint32_t SlotObjectWrite(uint32_t appHandle, uint32_t objHandle, const uint8_t* data,
                         uint32_t length) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = BeginObjectStore(device, KvSlotOf(app), data != nullptr && length != 0);
    if (rc != 0) {
        return rc;
    }
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokObjectWrite, KV_TOK_FN_OBJECT_WRITE,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), objHandle, data, length);
    });
}

// The kind is checked here, unlike in the list and filter calls, while the size goes to the driver
// as given, zero included. The driver writes the new handle directly to objHandle.
uint32_t SlotObjectCreate(uint32_t appHandle, uint32_t kind, uint32_t size, uint32_t* objHandle) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc =
        BeginObjectStore(device, KvSlotOf(app), ObjectKindOk(kind) && objHandle != nullptr);
    if (rc != 0) {
        return rc;
    }
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokObjectCreate, KV_TOK_FN_OBJECT_CREATE,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), kind, size, objHandle);
    });
}

// Nothing is checked beyond device and token type; whether objHandle names an object is for the
// driver to say.
uint32_t SlotObjectDelete(uint32_t appHandle, uint32_t objHandle) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    const uint32_t rc = BeginObjectStore(device, KvSlotOf(app), true);
    if (rc != 0) {
        return rc;
    }
    return WithOwnLogin(appHandle, [&] {
        return SLOT_DRIVER(device.get(), KvTokObjectDelete, KV_TOK_FN_OBJECT_DELETE,
                           KvRaw(KvSlotOf(app)), KvAppPartOf(app), objHandle);
    });
}

// Opens with Begin, not BeginObjectStore, so tokens of other types reach the driver too. The three
// output pointers are passed on unchecked.
uint32_t SlotObjectGetKeyPairId(uint32_t cntHandle, uint32_t keySpec, uint32_t* publicKey,
                                uint32_t* privateKey, uint32_t* certificate) {
    const KvCntHandle cnt{cntHandle};
    SlotDeviceLease device;
    const uint32_t rc = Begin(device, KvSlotOf(cnt), true);
    if (rc != 0) {
        return rc;
    }
    // Key spec 0, which names no side, is accepted only on an object-store token. The test needs
    // the token type, so it has to follow the opening.
    const bool noSide = keySpec == 0 && device->tokenType == KV_SLOT_TOKEN_TYPE_OBJECTS;
    if (!SlotKeyPairValid(keySpec) && !noSide) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return SLOT_DRIVER(device.get(), KvTokObjectGetKeyPairId, KV_TOK_FN_OBJECT_KEY_PAIR_ID,
                       KvRaw(KvSlotOf(cnt)), KvAppPartOf(cnt), KvCntPartOf(cnt), keySpec, publicKey,
                       privateKey, certificate);
}

// Turns the container id the driver finds for an object into a full container handle. No login
// retry is made, and both outputs may be null.
uint32_t SlotObjectGetCntHandle(uint32_t appHandle, uint32_t objHandle, uint32_t* cntHandle,
                                uint32_t* kind) {
    const KvAppHandle app{appHandle};
    SlotDeviceLease device;
    uint32_t rc = BeginObjectStore(device, KvSlotOf(app), true);
    if (rc != 0) {
        return rc;
    }
    // Locals give the driver valid pointers even when the caller leaves an output out, and keep
    // the caller's values unchanged on failure.
    uint32_t cntId = 0;
    uint32_t keyKind = 0;
    rc = SLOT_DRIVER(device.get(), KvTokObjectGetCntHandle, KV_TOK_FN_OBJECT_CNT_HANDLE,
                     KvRaw(KvSlotOf(app)), KvAppPartOf(app), objHandle, &cntId, &keyKind);
    if (rc != 0) {
        return rc;
    }
    // The driver's id lacks slot and application, so they come from the caller's handle: container
    // 3 under 0x0201 becomes 0x00030201.
    if (cntHandle != nullptr) {
        *cntHandle = KvRaw(KvCntHandleOf(app, cntId));
    }
    if (kind != nullptr) {
        *kind = keyKind;
    }
    return KV_OK;
}
