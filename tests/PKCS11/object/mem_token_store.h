#pragma once
// An in-memory token object store for tests: handles (class << 28) | serial, blobs kept as
// given; failures can be injected per handle.

#include <map>
#include <set>
#include <vector>

#include "p11/object/P11TokenObjectStore.h"

class MemTokenStore : public P11TokenObjectStore {
public:
    P11Rc Create(CK_OBJECT_CLASS cls, const uint8_t* blob, size_t length,
                 CK_OBJECT_HANDLE* handle) override;
    P11Rc Read(CK_OBJECT_HANDLE handle, uint8_t* buffer, CK_ULONG* length) override;
    P11Rc Update(CK_OBJECT_HANDLE handle, const uint8_t* blob, size_t length) override;
    P11Rc Delete(CK_OBJECT_HANDLE handle) override;
    P11Rc Enumerate(std::vector<CK_OBJECT_HANDLE>* handles) override;

    std::map<CK_OBJECT_HANDLE, std::vector<uint8_t>> objects;
    std::set<CK_OBJECT_HANDLE> unreadable;  // reads of these fail
    P11Rc enumerateResult = P11Rc::Ok();

private:
    CK_ULONG serial_ = 0;
};
