#pragma once
// The token objects of one slot, stored in the token's content: data objects and secret keys
// as entries of the token's object store, certificates and keys in the key specs of containers
// (their attributes as entries beside them), data objects with mapped labels in named files.
//
// Contract: the caller holds the global mutex and the slot's device lock (the entry point takes
// them); nothing is kept between calls except the process-wide P11FileCache.

#include <cstdint>

#include "p11/object/P11AttrBlob.h"
#include "p11/token/P11TokHandles.h"
#include "p11/object/P11TokenObjectStore.h"

class P11TokenStore : public P11TokenObjectStore {
public:
    explicit P11TokenStore(uint32_t slotId) : slotId_(slotId) {}

    P11Rc Create(CK_OBJECT_CLASS cls, const uint8_t* blob, size_t length,
                 CK_OBJECT_HANDLE* handle) override;
    P11Rc Read(CK_OBJECT_HANDLE handle, uint8_t* buffer, CK_ULONG* length) override;
    P11Rc ReadBlob(CK_OBJECT_HANDLE handle, P11Bytes* blob) override;
    P11Rc Update(CK_OBJECT_HANDLE handle, const uint8_t* blob, size_t length) override;
    P11Rc Delete(CK_OBJECT_HANDLE handle) override;
    P11Rc Enumerate(std::vector<CK_OBJECT_HANDLE>* handles) override;

    // A certificate or key (kind 1 to 3) into a container key spec the caller chose; the
    // hook-free core of Create.
    P11Rc CreateInContainer(uint32_t kind, uint32_t container, uint32_t keySpec,
                            const uint8_t* blob, size_t length, CK_OBJECT_HANDLE* handle);

private:
    // The entry a handle names now and, for keys and certificates, its container key spec.
    P11Rc Locate(CK_OBJECT_HANDLE handle, CK_OBJECT_HANDLE* current, P11TokKeyRef* ref);
    P11Rc CreateEntry(uint32_t app, uint32_t kind, const uint8_t* blob, size_t length,
                      CK_OBJECT_HANDLE* handle);
    // A key or certificate of a container key spec, and the container when nothing is left.
    P11Rc DeleteKeyObject(const P11TokKeyRef& ref);
    // A data object's or secret key's entry rewritten; the application's handle keeps naming it.
    P11Rc UpdateEntry(CK_OBJECT_HANDLE handle, const P11TokObjRef& entry, const uint8_t* blob,
                      size_t length);

    uint32_t slotId_;
    uint32_t tokenType_ = 0;
};
