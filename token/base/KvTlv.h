#pragma once
// Tag-length-value trees with a pluggable codec.
//
// A tree is a chain of top-level siblings, represented by its first node. Every node owns its
// value, its children and its following siblings. The stored sizes are always those the codec
// encodes (value length of a node with children = encoded size of its children), so a tree
// encodes to exactly the size KvTlvEncode reports.

#include <cstdint>

#include "platform/base/KvResult.h"

// Deepest nesting a tree may have (top level = depth 1); parsing deeper input is refused as
// malformed and linking a node that would go deeper is refused, so the recursive walks stay
// within a small stack.
constexpr uint32_t KV_TLV_MAX_DEPTH = 64;

// Reads one element header from `data` (`available` bytes); answers the header size, 0 when no
// valid header is there (or its value would not fit in the available bytes).
using KvTlvParseHeaderFn = uint8_t (*)(const uint8_t* data, uint32_t available, uint32_t* tag,
                                       uint32_t* length, uint32_t* constructed);
// Encoders answer the number of bytes; they write them only when `out` is given.
using KvTlvEncodeTagFn = uint8_t (*)(uint32_t tag, uint8_t* out);
using KvTlvEncodeLenFn = uint8_t (*)(uint32_t length, uint8_t* out);

struct KvTlvCodec {
    KvTlvParseHeaderFn parseHeader;
    KvTlvEncodeTagFn encodeTag;
    KvTlvEncodeLenFn encodeLen;
};

struct KvTlvNode {
    uint32_t tag;
    uint32_t length;     // value size, or the encoded size of the children
    uint8_t* value;      // null when the length is 0 or the node has children
    uint8_t headerSize;  // tag bytes + length bytes as the codec encodes them
    KvTlvNode* next;
    KvTlvNode* child;
    KvTlvNode* parent;
};

// Built-in BER-like codec: one- or two-byte tags, lengths always written in long form.
uint8_t KvTlvBerParseHeader(const uint8_t* data, uint32_t available, uint32_t* tag,
                            uint32_t* length, uint32_t* constructed);
uint8_t KvTlvBerEncodeTag(uint32_t tag, uint8_t* out);
uint8_t KvTlvBerEncodeLen(uint32_t length, uint8_t* out);

// All three functions, or none for the built-in codec.
uint32_t KvTlvCodecCreate(KvTlvParseHeaderFn parseHeader, KvTlvEncodeTagFn encodeTag,
                          KvTlvEncodeLenFn encodeLen, KvTlvCodec** out);
uint32_t KvTlvCodecFree(KvTlvCodec* codec);

uint32_t KvTlvParse(const KvTlvCodec* codec, const uint8_t* data, uint32_t length, KvTlvNode** out);
// The first element only, its value kept as it stands (constructed or not); bytes after it are
// not looked at.
uint32_t KvTlvParseOne(const KvTlvCodec* codec, const uint8_t* data, uint32_t length,
                       KvTlvNode** out);
// Encodes `node` and its following siblings. *length is the capacity on entry; a null buffer
// asks for the size; a short buffer gives KV_ERR_BUFFER_TOO_SMALL with *length unchanged.
uint32_t KvTlvEncode(const KvTlvCodec* codec, const KvTlvNode* node, uint8_t* out,
                     uint32_t* length);

uint32_t KvTlvNewNode(const KvTlvCodec* codec, uint32_t tag, uint32_t length, const uint8_t* value,
                      KvTlvNode** out);
// `node` must stand alone (no parent; its own following siblings move with it).
uint32_t KvTlvAddSibling(const KvTlvCodec* codec, KvTlvNode* chain, KvTlvNode* node);
uint32_t KvTlvAddChild(const KvTlvCodec* codec, KvTlvNode* parent, KvTlvNode* node);

KvTlvNode* KvTlvFind(KvTlvNode* node, uint32_t tag);
KvTlvNode* KvTlvFindTag(KvTlvNode* node, uint32_t tag);
// 1 when both nodes (with their children, not their siblings) are equal, else 0.
uint32_t KvTlvCompare(const KvTlvNode* left, const KvTlvNode* right);

uint32_t KvTlvRemoveTag(const KvTlvCodec* codec, KvTlvNode** head, uint32_t tag);
uint32_t KvTlvRemoveChildren(const KvTlvCodec* codec, KvTlvNode* node, uint32_t tag);
// Frees the node, its value, its children and its following siblings; *node becomes null.
uint32_t KvTlvFree(KvTlvNode** node);

// *size is the capacity on entry and the encoded size on return.
uint32_t KvTlvGetTagBytes(const KvTlvCodec* codec, uint32_t tag, uint8_t* out, uint8_t* size);
uint32_t KvTlvGetLenBytes(const KvTlvCodec* codec, uint32_t length, uint8_t* out, uint8_t* size);
