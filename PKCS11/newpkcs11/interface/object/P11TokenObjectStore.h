#pragma once
// What the object operations need of the token's object storage: each token object is a
// P11AttrBlob kept on the token under a handle whose top nibble is not 8. The store keeps no
// token object in memory; every read reads the blob again. One store serves one slot and
// works under the slot's device lock, which the entry point holds.
//
// Results keep their family (P11Rc): a CK_RV the store decided, or the slot layer's code; the
// object operations pass them up unchanged for the entry points to map.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "p11/types/KvP11Types.h"
#include "p11/object/P11Bytes.h"
#include "p11/types/P11Rc.h"

class P11TokenObjectStore {
public:
    virtual ~P11TokenObjectStore() = default;

    // Stores a new object of class `cls`; gives the handle it is known by from now on.
    virtual P11Rc Create(CK_OBJECT_CLASS cls, const uint8_t* blob, size_t length,
                         CK_OBJECT_HANDLE* handle) = 0;
    // The object's blob, by the output convention (null buffer: the length; short buffer: the
    // length and CKR_BUFFER_TOO_SMALL).
    virtual P11Rc Read(CK_OBJECT_HANDLE handle, uint8_t* buffer, CK_ULONG* length) = 0;
    // The object's blob in a buffer of its own size. A store that builds its blobs gives them
    // as built; otherwise a read into the largest buffer a read takes, cut to the blob.
    virtual P11Rc ReadBlob(CK_OBJECT_HANDLE handle, P11Bytes* blob) {
        blob->resize(kMaxBlob);
        CK_ULONG length = blob->size();
        const P11Rc rc = Read(handle, blob->data(), &length);
        blob->resize(rc.IsOk() ? length : 0);
        return rc;
    }
    // Replaces the object's attributes. The handle keeps naming the object afterwards.
    virtual P11Rc Update(CK_OBJECT_HANDLE handle, const uint8_t* blob, size_t length) = 0;
    virtual P11Rc Delete(CK_OBJECT_HANDLE handle) = 0;
    // The handles of all token objects, in storage order.
    virtual P11Rc Enumerate(std::vector<CK_OBJECT_HANDLE>* handles) = 0;
    // The largest blob an object read takes.
    static constexpr CK_ULONG kMaxBlob = 61440;
};
