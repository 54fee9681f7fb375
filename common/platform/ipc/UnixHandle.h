#pragma once
// Handles of named objects are zero-filled C records from calloc, handed to callers that free
// them through the matching close. Until then a handle being made is owned here: freed on
// every failed exit, released to the caller on success.

#include <cstdlib>
#include <memory>

struct UnixHandleFree {
    void operator()(void* handle) const { std::free(handle); }
};

template <class Handle>
using UnixHandlePtr = std::unique_ptr<Handle, UnixHandleFree>;

// A zero-filled handle, or null without memory.
template <class Handle>
UnixHandlePtr<Handle> UnixNewHandle() {
    return UnixHandlePtr<Handle>(static_cast<Handle*>(std::calloc(1, sizeof(Handle))));
}
