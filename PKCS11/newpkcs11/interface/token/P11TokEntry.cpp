/*
 * Keeps the attribute records of container certificates and keys as entries of the token's object
 * store. Writing and reading both turn container, key spec and kind into an entry id through
 * P11TokKeyPairEntry and take the application from the container handle, so both reach the same
 * entry. Creating and writing an entry are separate slot calls, made in that order.
 */
#include "p11/token/P11TokEntry.h"

#include "p11/token/P11TokHandles.h"
#include "p11/object/P11TokenObjectStore.h"
#include "slot/store/SlotStore.h"

// Data objects (0) and secret keys (4) are turned away before the token is asked. `entry` comes by
// value, so an id the slot layer writes there does not reach the caller.
P11Rc P11TokEntryCreate(uint32_t app, uint32_t kind, uint32_t size, uint32_t entry) {
    if (kind < kP11KindCert || kind > kP11KindPrivate) {
        return P11Rc::Layer(KV_ERR_SLOT_BAD_ARG);
    }
    return P11Rc::Slot(SlotCall_ObjectCreate(app, kind, size, &entry));
}

P11Rc P11TokKeyEntryWrite(uint32_t container, uint32_t keySpec, uint32_t kind,
                          const P11Bytes& record) {
    uint32_t entry = 0;
    P11Rc rc = P11TokKeyPairEntry(container, keySpec, kind, &entry);
    if (!rc.IsOk()) {
        return rc;
    }
    const uint32_t app = P11AppOfContainer(container);
    // There may be no old entry; a failed delete of nothing is no failure.
    (void)SlotCall_ObjectDelete(app, entry);
    const uint32_t size = static_cast<uint32_t>(record.size());
    if (!(rc = P11TokEntryCreate(app, kind, size, entry)).IsOk()) {
        return rc;
    }
    rc = P11Rc::Slot(SlotCall_ObjectWrite(app, entry, record.data(), size));
    // The entry just created has to go again, since ReadPublic and ReadPrivate prefer a stored
    // entry to building the attributes from the container.
    if (P11IsWrongData(rc)) {
        (void)SlotCall_ObjectDelete(app, entry);
        return P11Rc::Ok();
    }
    return rc;
}

P11Rc P11TokKeyEntryRead(uint32_t container, uint32_t keySpec, uint32_t kind, P11Bytes* record) {
    uint32_t entry = 0;
    P11Rc rc = P11TokKeyPairEntry(container, keySpec, kind, &entry);
    const uint32_t app = P11AppOfContainer(container);
    return !rc.IsOk() ? rc
                      : P11ReadSized(
                            [&](uint8_t* buffer, uint32_t* length) {
                                return P11Rc::Slot(SlotCall_ObjectRead(app, entry, buffer, length));
                            },
                            record);
}

P11Rc P11ReadSized(const std::function<P11Rc(uint8_t*, uint32_t*)>& read, P11Bytes* out) {
    uint32_t length = 0;
    P11Rc rc = read(nullptr, &length);
    if (!rc.IsOk()) {
        return rc;
    }
    // No object read takes more; a larger length from the token is not allocated.
    if (length > P11TokenObjectStore::kMaxBlob) {
        return P11Rc::Ck(CKR_BUFFER_TOO_SMALL);
    }
    // The first answer only sets the room offered: if it says 300 and the read reports 280, `out`
    // ends at 280 bytes. A failed read leaves it empty, while a failure before this line leaves it
    // untouched.
    out->assign(length, 0);
    rc = read(out->data(), &length);
    out->resize(rc.IsOk() ? length : 0);
    return rc;
}
