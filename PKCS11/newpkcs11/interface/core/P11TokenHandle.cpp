// Container key handles to the slot layer's handles.

#include "P11TokenHandle.h"

CK_RV P11DecodeKeyHandle(uint32_t slotId, CK_OBJECT_HANDLE handle, P11KeyRef* key) {
    const uint32_t kind = P11TokenHandleKind(handle);
    const uint32_t spec = P11TokenHandleSpec(handle);
    if (handle > 0xFFFFFFFF || kind < kP11TokCert || kind > kP11TokPrivateKey ||
        (spec != kP11KeySpecExchange && spec != kP11KeySpecSign))
        return CKR_KEY_HANDLE_INVALID;
    key->app = (slotId & 0xFF) | (P11TokenHandleApp(handle) << 8);
    key->container = key->app | (P11TokenHandleId(handle) << 16);
    key->keySpec = spec;
    return CKR_OK;
}
