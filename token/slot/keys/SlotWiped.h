#pragma once
// The owner of a key record: wiped when it goes, on every path (byte buffers: KvWiped.h).

#include <cstdint>

#include "crypto/asym/KvAsymKey.h"
#include "platform/base/KvMem.h"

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
