/*
 * Takes over a new key's slot object, so that callers need no cleanup when no handle can be
 * entered.
 */
#include "slot/skf/cipher/SkfKeyRecords.h"

#include "platform/base/KvResult.h"
#include "slot/keys/SlotKeys.h"
#include "slot/skf/api/SkfCall.h"

// *out is written only on success; a host key has no slot object to destroy.
uint32_t SkfAddKey(SkfKeyRecord* record, void** out) {
    const uint32_t rc = SkfNewKeyHandle(record);
    if (rc == KV_OK) {
        *out = SkfHandleOut(record->handle);
    } else if (record->onHost == 0) {
        (void)SlotCall_SKeyDestroy(record->slotKey);
    }
    return rc;
}
