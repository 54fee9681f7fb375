#pragma once
// Reference counting of the USB objects (devices and the manager).
//
// An object starts with no reference: whoever creates it takes the first one with AddRef, and
// the Release that brings the count back to 0 deletes the object. Counts and the process-wide
// object ids change atomically, so references may be taken and dropped on any thread.
// CKvRefPtr holds one reference for a scope.

#include <atomic>
#include <cstdint>
#include <utility>

namespace KvUsb {

class IKvRef {
public:
    virtual ~IKvRef() = default;
    virtual uint32_t AddRef() = 0;   // the new count
    virtual uint32_t Release() = 0;  // the new count; at 0 the object is gone
    virtual uint32_t GetId() const = 0;
};

class CKvRef : public virtual IKvRef {
public:
    CKvRef();
    CKvRef(const CKvRef&) = delete;
    CKvRef& operator=(const CKvRef&) = delete;

    uint32_t AddRef() override;
    uint32_t Release() override;
    uint32_t GetId() const override { return id_; }

private:
    std::atomic<uint32_t> refs_{0};
    const uint32_t id_;
};

// Owns one reference. Adopt takes over a reference the caller already holds (what Enumerate
// and FindByName hand out); Share takes a new one.
template <class T>
class CKvRefPtr {
public:
    CKvRefPtr() = default;
    static CKvRefPtr Adopt(T* p) { return CKvRefPtr(p); }
    static CKvRefPtr Share(T* p) {
        if (p != nullptr) {
            p->AddRef();
        }
        return CKvRefPtr(p);
    }
    ~CKvRefPtr() { Reset(); }
    CKvRefPtr(CKvRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    CKvRefPtr& operator=(CKvRefPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    CKvRefPtr(const CKvRefPtr&) = delete;
    CKvRefPtr& operator=(const CKvRefPtr&) = delete;

    void Reset() {
        if (p_ != nullptr) {
            std::exchange(p_, nullptr)->Release();
        }
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    explicit CKvRefPtr(T* p) : p_(p) {}
    T* p_ = nullptr;
};

}  // namespace KvUsb
