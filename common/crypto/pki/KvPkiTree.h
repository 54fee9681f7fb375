#pragma once
// Owning holders and tree helpers shared by the certificate, PKCS#7 and PKCS#12 code: a value
// tree that is freed with its holder, a KvMemAlloc block that is freed (and cleared when it
// may hold a secret) with its holder, and the steps that put trees together, flatten them into
// such blocks and walk their children.

#include <cstdint>

#include "platform/encoding/KvBer.h"

class KvTree {
public:
    // A secret tree (a private key's) has the content of every node cleared before it is freed.
    explicit KvTree(bool secret = false) : secret_(secret) {}
    ~KvTree();
    KvTree(const KvTree&) = delete;
    KvTree& operator=(const KvTree&) = delete;

    BlkBerTreeTag* get() const { return node_; }
    // For the builders and parsers that hand out a new tree; a tree held before is freed.
    BlkBerTreeTag** out();
    // For KvDerTreeNewParent, which replaces the held node by a new parent of it.
    BlkBerTreeTag** slot() { return &node_; }
    BlkBerTreeTag* release();

private:
    void Free();

    BlkBerTreeTag* node_ = nullptr;
    bool secret_;
};

class KvBlock {
public:
    // A secret block is cleared before it is freed.
    explicit KvBlock(bool secret = false) : secret_(secret) {}
    ~KvBlock() { Reset(); }
    KvBlock(const KvBlock&) = delete;
    KvBlock& operator=(const KvBlock&) = delete;

    // A new block of n bytes, a copy of src when it is given, zero-filled otherwise.
    uint32_t Alloc(const void* src, uint32_t n);
    // Takes over a block allocated with KvMemAlloc.
    void Adopt(uint8_t* block, uint32_t size);
    uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    // Hands the block to the caller, who frees it with KvMemFree.
    uint8_t* release();
    void Reset();

private:
    uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    bool secret_;
};

// Appends the node that a builder just made (made: the builder's result) to the parent. The
// node is freed when it was not made or cannot be appended; the holder is empty afterwards.
uint32_t KvTreeAppend(BlkBerTreeTag* parent, uint32_t made, KvTree& child);
// Appends the parsed tree of DER bytes (exactly one element).
uint32_t KvTreeAppendDer(BlkBerTreeTag* parent, const uint8_t* der, uint32_t length);
// The DER of a tree in a new block.
uint32_t KvTreeFlatToBlock(const BlkBerTreeTag* tree, KvBlock* out);
// The child at a position (0 the first), or null.
const BlkBerTreeTag* KvTreeChild(const BlkBerTreeTag* node, uint32_t index);
// Whether a node is present and of the tag.
inline bool KvTreeIs(const BlkBerTag* node, uint32_t tag) {
    return node != nullptr && node->tag == tag;
}
// Whether a node is the object identifier of the dotted text.
bool KvTreeOidIs(const BlkBerTag* node, const char* oid);
// Appends AlgorithmIdentifier { OID, NULL }.
uint32_t KvTreeAppendAlgId(BlkBerTreeTag* parent, const char* oid);
// Appends a copy of a node of another tree.
uint32_t KvTreeAppendCopy(BlkBerTreeTag* parent, const BlkBerTreeTag* node);
// Whether a node holds content bytes of its own (a primitive element that is not empty).
inline bool KvTreeHasContent(const BlkBerTag* node) {
    return node != nullptr && node->content != nullptr && node->length != 0;
}
