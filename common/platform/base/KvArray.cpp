#include "platform/base/KvArray.h"

#include <cstdlib>
#include <cstring>

#include "platform/base/KvMem.h"

namespace {

constexpr uint32_t kTerminator = 2;
constexpr uint32_t kLargeStep = 4096;

// Bytes to add to the capacity so that n more bytes and the terminator fit.
uint32_t NextGrowth(BlkArrayTag* array, uint32_t n) {
    const uint64_t tenfold = static_cast<uint64_t>(n) * 10;
    if (n >= kLargeStep || tenfold >= kLargeStep) {
        array->growStep = kLargeStep;
    } else if (array->growStep < tenfold) {
        array->growStep = static_cast<uint32_t>(tenfold);
    }
    return array->growStep > n ? array->growStep : n;
}

// Drops n bytes at offset: the tail moves down and the vacated bytes read as zero.
void Cut(BlkArrayTag* array, uint32_t offset, uint32_t n) {
    std::memmove(array->data + offset, array->data + offset + n, array->used - offset - n);
    array->used -= n;
    std::memset(array->data + array->used, 0, n + kTerminator);
}

}  // namespace

uint32_t KvArrayInit(BlkArrayTag** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    auto* array = static_cast<BlkArrayTag*>(std::calloc(1, sizeof(BlkArrayTag)));
    if (array == nullptr) {
        return KV_ERR_NO_MEMORY;
    }
    *out = array;
    return KV_OK;
}

uint32_t KvArrayAssureInit(BlkArrayTag** array) {
    if (array == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return *array == nullptr ? KvArrayInit(array) : KV_OK;
}

uint32_t KvArrayAppend(BlkArrayTag* array, const void* data, uint32_t n) {
    if (array == nullptr || (n > 0 && data == nullptr)) {
        return KV_ERR_INVALID_PARAM;
    }
    if (array->capacity - array->used < static_cast<uint64_t>(n) + kTerminator) {
        const uint32_t step = NextGrowth(array, n);
        const uint64_t capacity = static_cast<uint64_t>(array->capacity) + step;
        if (capacity + kTerminator > UINT32_MAX) {
            return KV_ERR_NO_MEMORY;
        }
        auto* block = static_cast<uint8_t*>(std::calloc(capacity + kTerminator, 1));
        if (block == nullptr) {
            return KV_ERR_NO_MEMORY;
        }
        if (array->data != nullptr) {
            std::memcpy(block, array->data, array->used);
            KvMemSafeClear(array->data, array->capacity + kTerminator);
            std::free(array->data);
        }
        array->data = block;
        array->capacity = static_cast<uint32_t>(capacity);
    }
    if (n > 0) {
        std::memcpy(array->data + array->used, data, n);
    }
    array->used += n;
    array->data[array->used] = 0;
    array->data[array->used + 1] = 0;
    array->count += 1;
    return KV_OK;
}

uint8_t* KvArrayGetData(const BlkArrayTag* array) {
    return array == nullptr ? nullptr : array->data;
}

uint32_t KvArrayGetSize(const BlkArrayTag* array) {
    return array == nullptr ? 0 : array->used;
}

uint32_t KvArrayGetCount(const BlkArrayTag* array) {
    return array == nullptr ? 0 : array->count;
}

uint32_t KvArrayRemoveData(BlkArrayTag* array, uint32_t offset, uint32_t n) {
    if (array == nullptr || offset >= array->used || n > array->used - offset) {
        return KV_ERR_INVALID_PARAM;
    }
    Cut(array, offset, n);
    if (array->count != 0) {
        array->count -= 1;
    }
    return KV_OK;
}

uint32_t KvArrayRemoveElement(BlkArrayTag* array, const uint8_t* position, uint32_t n) {
    if (array == nullptr) {
        return KV_ERR_BAD_HANDLE;
    }
    if (array->count == 0) {
        return KV_ERR_NOT_FOUND;
    }
    const auto base = reinterpret_cast<uintptr_t>(array->data);
    const auto at = reinterpret_cast<uintptr_t>(position);
    if (array->data == nullptr || at < base || at >= base + array->used ||
        n > array->used - (at - base)) {
        return KV_ERR_INVALID_PARAM;
    }
    Cut(array, static_cast<uint32_t>(at - base), n);
    array->count -= 1;
    return KV_OK;
}

uint32_t KvArrayRemoveHead(BlkArrayTag* array, void* out, uint32_t n) {
    if (array == nullptr) {
        return KV_ERR_BAD_HANDLE;
    }
    if (array->count == 0) {
        return KV_ERR_NOT_FOUND;
    }
    if (n > array->used || (n > 0 && out == nullptr)) {
        return KV_ERR_INVALID_PARAM;
    }
    if (n > 0) {
        std::memcpy(out, array->data, n);
    }
    return KvArrayRemoveElement(array, array->data, n);
}

uint32_t KvArrayClear(BlkArrayTag* array) {
    if (array == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (array->data != nullptr) {
        KvMemSafeClear(array->data, array->used);
    }
    array->used = 0;
    array->count = 0;
    return KV_OK;
}

uint32_t KvArrayRelease(BlkArrayTag* array) {
    if (array != nullptr) {
        if (array->data != nullptr) {
            KvMemSafeClear(array->data, array->capacity + kTerminator);
            std::free(array->data);
        }
        std::free(array);
    }
    return KV_OK;
}

uint32_t KvArrayReleaseEx(BlkArrayTag** array) {
    if (array != nullptr) {
        KvArrayRelease(*array);
        *array = nullptr;
    }
    return KV_OK;
}
