#pragma once
// Checked wrappers over LZ4 block compression. The compression state lives in a context
// made once and reused; decompression needs none and never writes past the caller's
// capacity, refusing malformed input.
//
// Results: 0xE0600007 for missing or unusable arguments (a context without its marker, a
// source of 0 bytes or above 0x7DFFFFFF, a destination that is the source); 0xE0600005 with
// the bound in *length when the destination may be too small for the compressed data;
// 0xE0600003 when LZ4 fails or the compressed input is malformed or does not fit;
// 0xE0600002 when memory is short.

#include <cstdint>

#include "platform/base/KvResult.h"

constexpr uint32_t KV_LZ4_MARKER = 0x345A4C00;
constexpr uint32_t KV_LZ4_MAX_INPUT = 0x7DFFFFFF;  // just below LZ4_MAX_INPUT_SIZE

// Made with KvMemAlloc: the marker, the size of the LZ4 state, then the state.
struct KvLz4Ctx {
    uint32_t marker;
    uint32_t stateSize;
};

uint32_t KvLz4CtxCreate(KvLz4Ctx** out);
// Null pointer or null context: 0. A block without the marker is left alone (0xE0600007).
uint32_t KvLz4CtxFree(KvLz4Ctx** ctx);

// *length: the destination capacity on entry, the compressed size on return; a null
// destination asks for the bound (LZ4_compressBound of the source length).
uint32_t KvLz4Compress(KvLz4Ctx* ctx, int32_t acceleration, const uint8_t* src, uint32_t srcLen,
                       uint8_t* dst, uint32_t* length);
// *length: the destination capacity on entry, the decompressed size on return.
uint32_t KvLz4Decompress(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t* length);
