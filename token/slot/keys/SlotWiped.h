#pragma once
// Owners for key records and buffers that held keys or plaintext: wiped when they go, on every
// path.

#include <cstdint>
#include <new>

#include "KvAsymKey.h"
#include "KvMem.h"

class CSlotKeyRecord {
public:
    CSlotKeyRecord() = default;
    CSlotKeyRecord(const CSlotKeyRecord&) = delete;
    CSlotKeyRecord& operator=(const CSlotKeyRecord&) = delete;
    ~CSlotKeyRecord() { KvMemSafeClear(&key_, sizeof(key_)); }
    BlkAsymKeyTag* get() { return &key_; }
    BlkAsymKeyTag* operator->() { return &key_; }
    BlkAsymKeyTag& operator*() { return key_; }

private:
    BlkAsymKeyTag key_ = {};
};

// A heap buffer of a size known only at run time; empty when the allocation failed.
class CSlotWipedBuffer {
public:
    explicit CSlotWipedBuffer(uint32_t size) : data_(new (std::nothrow) uint8_t[size]()) {
        size_ = data_ != nullptr ? size : 0;
    }
    CSlotWipedBuffer(const CSlotWipedBuffer&) = delete;
    CSlotWipedBuffer& operator=(const CSlotWipedBuffer&) = delete;
    ~CSlotWipedBuffer() {
        KvMemSafeClear(data_, size_);
        delete[] data_;
    }
    bool ok() const { return data_ != nullptr; }
    uint8_t* data() { return data_; }
    uint32_t size() const { return size_; }

private:
    uint8_t* data_;
    uint32_t size_ = 0;
};
