#pragma once
// Growable byte array. The two bytes after the used ones are always zero, so text appended
// without its terminator reads as a terminated (narrow or UTF-16) string.

#include <cstdint>

#include "platform/base/KvResult.h"

struct BlkArrayTag {
    uint8_t* data;      // null until something was appended
    uint32_t capacity;  // usable bytes (the block holds two more for the terminator)
    uint32_t used;
    uint32_t growStep;  // the last growth step
    uint32_t count;     // appends since the last clear, lowered by one per removal
};

uint32_t KvArrayInit(BlkArrayTag** out);
uint32_t KvArrayAssureInit(BlkArrayTag** array);
uint32_t KvArrayAppend(BlkArrayTag* array, const void* data, uint32_t n);
uint8_t* KvArrayGetData(const BlkArrayTag* array);
uint32_t KvArrayGetSize(const BlkArrayTag* array);
uint32_t KvArrayGetCount(const BlkArrayTag* array);
uint32_t KvArrayRemoveData(BlkArrayTag* array, uint32_t offset, uint32_t n);
uint32_t KvArrayRemoveElement(BlkArrayTag* array, const uint8_t* position, uint32_t n);
uint32_t KvArrayRemoveHead(BlkArrayTag* array, void* out, uint32_t n);
uint32_t KvArrayClear(BlkArrayTag* array);
uint32_t KvArrayRelease(BlkArrayTag* array);
uint32_t KvArrayReleaseEx(BlkArrayTag** array);
