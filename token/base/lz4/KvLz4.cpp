/*
 * Wraps LZ4's block calls so that lengths and pointers are checked before they reach the library's
 * int parameters. A caller creates a context, passes it to any number of compressions and frees
 * it; a marker in its header is tested at compression and at freeing. Decompression stands apart
 * and uses no context.
 */
#include "base/lz4/KvLz4.h"

#include <lz4.h>

#include <climits>

#include "platform/base/KvMem.h"

namespace {

// LZ4_compressBound gives 0 above LZ4's limit, and a bound of 0 would let every capacity pass the
// check in KvLz4Compress.
static_assert(KV_LZ4_MAX_INPUT < LZ4_MAX_INPUT_SIZE, "within the LZ4 input limit");

char* StateOf(KvLz4Ctx* ctx) {
    return reinterpret_cast<char*>(ctx) + sizeof(KvLz4Ctx);
}

// LZ4 takes capacities as int: 0xFFFFFFFF becomes 0x7FFFFFFF here instead of -1.
int Capacity(uint32_t length) {
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

}  // namespace

uint32_t KvLz4CtxCreate(KvLz4Ctx** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const int stateSize = LZ4_sizeofState();
    if (stateSize <= 0) {
        return KV_ERR_INVALID_DATA;
    }
    void* block = nullptr;
    // The state follows the 8-byte header, so it keeps the allocation's 8-byte alignment.
    if (KvMemAlloc(&block, nullptr, sizeof(KvLz4Ctx) + static_cast<uint32_t>(stateSize)) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    auto* ctx = static_cast<KvLz4Ctx*>(block);
    ctx->marker = KV_LZ4_MARKER;
    ctx->stateSize = static_cast<uint32_t>(stateSize);
    *out = ctx;
    return KV_OK;
}

uint32_t KvLz4CtxFree(KvLz4Ctx** ctx) {
    // Freeing sets the caller's pointer to null, so a second call with the same variable ends
    // here.
    if (ctx == nullptr || *ctx == nullptr) {
        return KV_OK;
    }
    if ((*ctx)->marker != KV_LZ4_MARKER) {
        return KV_ERR_INVALID_PARAM;
    }
    (*ctx)->marker = 0;
    void* block = *ctx;
    KvMemFree(&block);
    *ctx = nullptr;
    return KV_OK;
}

uint32_t KvLz4Compress(KvLz4Ctx* ctx, int32_t acceleration, const uint8_t* src, uint32_t srcLen,
                       uint8_t* dst, uint32_t* length) {
    if (ctx == nullptr || src == nullptr || ctx->marker != KV_LZ4_MARKER || srcLen == 0 ||
        srcLen > KV_LZ4_MAX_INPUT || length == nullptr || dst == src) {
        return KV_ERR_INVALID_PARAM;
    }
    // For 1000 bytes the bound is 1000 + 1000 / 255 + 16 = 1019; a capacity of 1018 is refused
    // even if the data would shrink to far less.
    const auto bound = static_cast<uint32_t>(LZ4_compressBound(static_cast<int>(srcLen)));
    if (dst == nullptr) {
        *length = bound;
        return KV_OK;
    }
    if (*length < bound) {
        *length = bound;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    // LZ4 sets the state up anew in each call, so blocks are independent, but two threads must not
    // use one context at once.
    const int n = LZ4_compress_fast_extState(StateOf(ctx), reinterpret_cast<const char*>(src),
                                             reinterpret_cast<char*>(dst), static_cast<int>(srcLen),
                                             Capacity(*length), acceleration);
    if (n <= 0) {
        return KV_ERR_INVALID_DATA;
    }
    *length = static_cast<uint32_t>(n);
    return KV_OK;
}

uint32_t KvLz4Decompress(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* length) {
    // A null destination is an error here, not a question for the size as in KvLz4Compress.
    if (src == nullptr || srcLen == 0 || srcLen > INT_MAX || length == nullptr || dst == nullptr ||
        dst == src) {
        return KV_ERR_INVALID_PARAM;
    }
    const int n =
        LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                            static_cast<int>(srcLen), Capacity(*length));
    // Unlike in compression, 0 is a valid result: a block may decode to nothing. *length changes
    // only on success.
    if (n < 0) {
        return KV_ERR_INVALID_DATA;
    }
    *length = static_cast<uint32_t>(n);
    return KV_OK;
}
