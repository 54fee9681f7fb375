#include "mem_token_store.h"

#include "P11AttrBlob.h"

CK_RV MemTokenStore::Create(CK_OBJECT_CLASS cls, const uint8_t* blob, size_t length,
                            CK_OBJECT_HANDLE* handle) {
    *handle = (cls & 0x7) << 28 | ++serial_;
    objects[*handle].assign(blob, blob + length);
    return CKR_OK;
}

CK_RV MemTokenStore::Read(CK_OBJECT_HANDLE handle, uint8_t* buffer, CK_ULONG* length) {
    const auto it = objects.find(handle);
    if (it == objects.end() || unreadable.count(handle) != 0) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    return P11BlobCopyOut(buffer, length, it->second.data(), it->second.size());
}

CK_RV MemTokenStore::Update(CK_OBJECT_HANDLE handle, const uint8_t* blob, size_t length) {
    const auto it = objects.find(handle);
    if (it == objects.end()) {
        return CKR_OBJECT_HANDLE_INVALID;
    }
    it->second.assign(blob, blob + length);
    return CKR_OK;
}

CK_RV MemTokenStore::Delete(CK_OBJECT_HANDLE handle) {
    return objects.erase(handle) != 0 ? CKR_OK : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV MemTokenStore::Enumerate(std::vector<CK_OBJECT_HANDLE>* handles) {
    handles->clear();
    if (enumerateResult != CKR_OK) {
        return enumerateResult;
    }
    for (const auto& o : objects) {
        handles->push_back(o.first);
    }
    return CKR_OK;
}
