#pragma once
// An in-memory token object store for tests: handles (class << 28) | serial, blobs kept as
// given; failures can be injected per handle.

#include <map>
#include <set>
#include <vector>

#include "P11TokenObjectStore.h"

class MemTokenStore : public P11TokenObjectStore {
public:
    CK_RV Create(CK_OBJECT_CLASS cls, const uint8_t* blob, size_t length,
                 CK_OBJECT_HANDLE* handle) override;
    CK_RV Read(CK_OBJECT_HANDLE handle, uint8_t* buffer, CK_ULONG* length) override;
    CK_RV Update(CK_OBJECT_HANDLE handle, const uint8_t* blob, size_t length) override;
    CK_RV Delete(CK_OBJECT_HANDLE handle) override;
    CK_RV Enumerate(std::vector<CK_OBJECT_HANDLE>* handles) override;

    std::map<CK_OBJECT_HANDLE, std::vector<uint8_t>> objects;
    std::set<CK_OBJECT_HANDLE> unreadable;  // reads of these fail
    CK_RV enumerateResult = CKR_OK;

private:
    CK_ULONG serial_ = 0;
};
