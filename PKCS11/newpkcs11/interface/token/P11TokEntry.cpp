#include "P11TokEntry.h"

#include "P11SlotResult.h"
#include "P11TokHandles.h"
#include "P11TokenObjectStore.h"
#include "slot/store/SlotStore.h"

uint32_t P11TokEntryCreate(uint32_t app, uint32_t kind, uint32_t size, uint32_t entry) {
    if (kind < kP11KindCert || kind > kP11KindPrivate) {
        return KV_ERR_SLOT_BAD_ARG;
    }
    return P11FromSlot(SlotCall_ObjectCreate(app, kind, size, &entry));
}

uint32_t P11TokKeyEntryWrite(uint32_t container, uint32_t keySpec, uint32_t kind,
                             const P11Bytes& record) {
    uint32_t entry = 0;
    uint32_t rc =
        static_cast<uint32_t>(P11TokKeyPairEntry(container, keySpec, kind, &entry).Carried());
    if (rc != 0) {
        return rc;
    }
    const uint32_t app = P11AppOfContainer(container);
    // There may be no old entry; a failed delete of nothing is no failure.
    (void)SlotCall_ObjectDelete(app, entry);
    const uint32_t size = static_cast<uint32_t>(record.size());
    if ((rc = P11TokEntryCreate(app, kind, size, entry)) != 0) {
        return rc;
    }
    rc = P11FromSlot(SlotCall_ObjectWrite(app, entry, record.data(), size));
    if (P11IsWrongData(rc)) {
        (void)SlotCall_ObjectDelete(app, entry);
        return 0;
    }
    return rc;
}

uint32_t P11TokKeyEntryRead(uint32_t container, uint32_t keySpec, uint32_t kind, P11Bytes* record) {
    uint32_t entry = 0;
    uint32_t rc =
        static_cast<uint32_t>(P11TokKeyPairEntry(container, keySpec, kind, &entry).Carried());
    const uint32_t app = P11AppOfContainer(container);
    return rc != 0 ? rc
                   : P11ReadSized(
                         [&](uint8_t* buffer, uint32_t* length) {
                             return P11FromSlot(SlotCall_ObjectRead(app, entry, buffer, length));
                         },
                         record);
}

uint32_t P11ReadSized(const std::function<uint32_t(uint8_t*, uint32_t*)>& read, P11Bytes* out) {
    uint32_t length = 0;
    uint32_t rc = read(nullptr, &length);
    if (rc != 0) {
        return rc;
    }
    // No object read takes more; a larger length from the token is not allocated.
    if (length > P11TokenObjectStore::kMaxBlob) {
        return CKR_BUFFER_TOO_SMALL;
    }
    out->assign(length, 0);
    rc = read(out->data(), &length);
    out->resize(rc == 0 ? length : 0);
    return rc;
}
