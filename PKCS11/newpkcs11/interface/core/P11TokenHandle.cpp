// Container key handles to the slot layer's handles.

#include "P11TokenHandle.h"

#include "SlotStore.h"

namespace {

// Turns a container key's object handle into the application and container handles of the slot
// layer, asking that layer first and composing them from the handle's bits when it answers with
// this code.
constexpr uint32_t kNotThisTokenType = 0xE0603001;

}  // namespace

CK_RV P11DecodeKeyHandle(uint32_t slotId, CK_OBJECT_HANDLE handle, P11KeyRef* key) {
    const uint32_t kind = P11TokenHandleKind(handle);
    const uint32_t spec = P11TokenHandleSpec(handle);
    // The field helpers mask their bits, so a handle wider than 32 bits has to be refused here.
    if (handle > 0xFFFFFFFF || kind < kP11TokCert || kind > kP11TokPrivateKey ||
        (spec != kP11KeySpecExchange && spec != kP11KeySpecSign))
        return CKR_KEY_HANDLE_INVALID;
    const uint32_t h = static_cast<uint32_t>(handle);
    // Tokens with an object store compose the handles themselves and name the container.
    uint32_t app = 0;
    uint32_t id = 0;
    uint32_t rv = SlotCall_ObjectParseHandle(slotId, h, nullptr, &id, &app);
    uint32_t container = 0;
    if (rv == 0)
        rv = SlotCall_ObjectGetCntHandle(app, id, &container, nullptr);
    if (rv == kNotThisTokenType) {
        // Slot 3 and handle 0x30210005 give app 0x203 and container 0x50203.
        app = (slotId & 0xFF) | (P11TokenHandleApp(handle) << 8);
        container = app | (P11TokenHandleId(handle) << 16);
        rv = 0;
    }
    if (rv != 0)
        return rv;
    key->app = app;
    key->container = container;
    key->keySpec = spec;
    return CKR_OK;
}
