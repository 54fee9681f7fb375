#pragma once
// The output-buffer convention of KvMem.h for results that are written in place rather than
// copied from a finished source (KvGetReturnData covers those).

#include <cstdint>

#include "platform/base/KvResult.h"

// True when size bytes may now be written to out. Otherwise *length is set to size and *rc to
// the result to return: KV_OK for a size query (null out), KV_ERR_BUFFER_TOO_SMALL for a
// short buffer.
inline bool KvOutputRoom(const void* out, uint32_t size, uint32_t* length, uint32_t* rc) {
    if (out != nullptr && *length >= size) {
        return true;
    }
    *rc = out == nullptr ? KV_OK : KV_ERR_BUFFER_TOO_SMALL;
    *length = size;
    return false;
}
