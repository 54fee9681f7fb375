/*
 * Keeps token objects as byte blobs in a map by handle, which tests may also inspect directly.
 * Create issues the handle that the other calls look up, and an unknown one gives
 * CKR_OBJECT_HANDLE_INVALID. Enumerate lists handles in ascending order, including those marked
 * unreadable.
 */
#include "mem_token_store.h"

#include "p11/object/P11AttrBlob.h"

P11Rc MemTokenStore::Create(CK_OBJECT_CLASS cls, const uint8_t* blob, size_t length,
                            CK_OBJECT_HANDLE* handle) {
    *handle = (cls & 0x7) << 28 | ++serial_;
    objects[*handle].assign(blob, blob + length);
    return P11Rc::Ok();
}

P11Rc MemTokenStore::Read(CK_OBJECT_HANDLE handle, uint8_t* buffer, CK_ULONG* length) {
    const auto it = objects.find(handle);
    if (it == objects.end() || unreadable.count(handle) != 0) {
        return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
    return P11Rc::Ck(P11BlobCopyOut(buffer, length, it->second.data(), it->second.size()));
}

P11Rc MemTokenStore::Update(CK_OBJECT_HANDLE handle, const uint8_t* blob, size_t length) {
    const auto it = objects.find(handle);
    if (it == objects.end()) {
        return P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
    }
    it->second.assign(blob, blob + length);
    return P11Rc::Ok();
}

P11Rc MemTokenStore::Delete(CK_OBJECT_HANDLE handle) {
    return objects.erase(handle) != 0 ? P11Rc::Ok() : P11Rc::Ck(CKR_OBJECT_HANDLE_INVALID);
}

P11Rc MemTokenStore::Enumerate(std::vector<CK_OBJECT_HANDLE>* handles) {
    handles->clear();
    if (!enumerateResult.IsOk()) {
        return enumerateResult;
    }
    for (const auto& o : objects) {
        handles->push_back(o.first);
    }
    return P11Rc::Ok();
}
