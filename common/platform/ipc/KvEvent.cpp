/*
 * Passes event calls on to the semaphore code in UnixEvent, adding only a default argument and the
 * security check; result codes come back unchanged.
 */
#include "platform/ipc/KvEvent.h"

// The layer below rejects a null created pointer, so a local takes the flag and is dropped.
uint32_t KvEventCreate(const char* name, BlkUnixEventTag** out) {
    int32_t created = 0;
    return KvEventCreateEx(name, &created, out);
}

uint32_t KvEventCreateEx(const char* name, int32_t* created, BlkUnixEventTag** out) {
    return UnixEventCreate(name, created, out);
}

uint32_t KvEventCreate2(int32_t security, const char* name, int32_t* created,
                        BlkUnixEventTag** out) {
    return security != 0 ? KV_ERR_NOT_SUPPORTED : KvEventCreateEx(name, created, out);
}

uint32_t KvEventOpen(const char* name, BlkUnixEventTag** out) {
    return UnixEventOpen(name, out);
}

uint32_t KvEventOpen2(int32_t security, const char* name, BlkUnixEventTag** out) {
    return security != 0 ? KV_ERR_NOT_SUPPORTED : KvEventOpen(name, out);
}

uint32_t KvEventSet(BlkUnixEventTag* event) {
    return UnixEventSet(event);
}

uint32_t KvEventReset(BlkUnixEventTag* event) {
    return UnixEventReset(event);
}

// Besides KV_ERR_TIMEOUT, a failed wait can return a raw system error number, such as EIDRM once
// the set is removed.
uint32_t KvEventWait(BlkUnixEventTag* event, int32_t milliseconds) {
    return UnixEventWait(event, milliseconds);
}

uint32_t KvEventClose(BlkUnixEventTag* event) {
    return UnixEventClose(event);
}
