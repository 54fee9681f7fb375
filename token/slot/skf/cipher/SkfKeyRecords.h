#pragma once
// Session-key records: built from the parents they hang under, and entered in the handle list
// with the token's key object destroyed when the entry fails.

#include "slot/skf/SkfHandles.h"

template <typename Parent>
SkfKeyRecord SkfKeyUnder(const Parent& parent, SkfHandle container, uint32_t keyType,
                         uint32_t mode) {
    SkfKeyRecord record{};
    record.dev = parent.dev;
    record.app = parent.app;
    record.container = container;
    record.slot = parent.slot;
    record.keyType = keyType;
    record.mode = mode;
    return record;
}

// A key of an open container.
inline SkfKeyRecord SkfKeyOfContainer(const SkfContainerRecord& container, uint32_t keyType,
                                      uint32_t mode) {
    return SkfKeyUnder(container, container.handle, keyType, mode);
}

uint32_t SkfAddKey(SkfKeyRecord* record, void** out);
