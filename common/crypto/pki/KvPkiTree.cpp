/*
 * Moves ownership of trees and blocks between holders, parents and callers, so that each has one
 * owner at a time. A holder frees what it has unless release() or a successful KvTreeAppend passes
 * it on. Copies between trees go through DER: the node is flattened into a block and parsed again,
 * so the copy shares nothing with its source.
 */
#include "crypto/pki/KvPkiTree.h"

#include <cstring>

#include "platform/encoding/KvDer.h"
#include "platform/base/KvMem.h"

namespace {

// Walks siblings by the loop and children by recursion, so the stack depth follows the nesting of
// the tree.
void ClearContents(BlkBerTreeTag* node) {
    for (; node != nullptr; node = node->next) {
        if (node->content != nullptr) {
            KvMemSafeClear(node->content, node->length);
        }
        ClearContents(node->child);
    }
}

}  // namespace

KvTree::~KvTree() {
    Free();
}

void KvTree::Free() {
    if (secret_ && node_ != nullptr) {
        ClearContents(node_);
    }
    KvDerTreeFree(&node_);
}

BlkBerTreeTag** KvTree::out() {
    Free();
    return &node_;
}

BlkBerTreeTag* KvTree::release() {
    BlkBerTreeTag* node = node_;
    node_ = nullptr;
    return node;
}

uint32_t KvBlock::Alloc(const void* src, uint32_t n) {
    // The old block goes first, so src must not point into it; after a failure the holder is
    // empty.
    Reset();
    void* block = nullptr;
    const uint32_t rc = KvMemAlloc(&block, src, n);
    if (rc == KV_OK) {
        data_ = static_cast<uint8_t*>(block);
        size_ = n;
    }
    return rc;
}

void KvBlock::Adopt(uint8_t* block, uint32_t size) {
    Reset();
    data_ = block;
    size_ = size;
}

uint8_t* KvBlock::release() {
    uint8_t* block = data_;
    data_ = nullptr;
    size_ = 0;
    return block;
}

void KvBlock::Reset() {
    if (data_ != nullptr && secret_) {
        KvMemSafeClear(data_, size_);
    }
    void* block = data_;
    KvMemFree(&block);
    data_ = nullptr;
    size_ = 0;
}

uint32_t KvTreeAppend(BlkBerTreeTag* parent, uint32_t made, KvTree& child) {
    if (made != KV_OK) {
        // out() is called for its side effect of freeing the held node.
        child.out();
        return made;
    }
    const uint32_t rc = KvBerTreeAddChild(parent, child.get());
    if (rc == KV_OK) {
        // The parent owns the node now; keeping it here would free it twice.
        child.release();
    } else {
        child.out();
    }
    return rc;
}

uint32_t KvTreeAppendDer(BlkBerTreeTag* parent, const uint8_t* der, uint32_t length) {
    KvTree node;
    return KvTreeAppend(parent, KvBerTreeDeflat(der, static_cast<int32_t>(length), node.out()),
                        node);
}

uint32_t KvTreeFlatToBlock(const BlkBerTreeTag* tree, KvBlock* out) {
    uint32_t n = 0;
    // The call without a buffer yields the size, the second one writes the bytes.
    uint32_t rc = KvBerTreeFlat(tree, nullptr, &n);
    KvBlock block;
    if (rc == KV_OK) {
        rc = block.Alloc(nullptr, n);
    }
    if (rc == KV_OK) {
        rc = KvBerTreeFlat(tree, block.data(), &n);
    }
    if (rc == KV_OK) {
        // The caller's block is replaced only on success.
        out->Adopt(block.release(), n);
    }
    return rc;
}

const BlkBerTreeTag* KvTreeChild(const BlkBerTreeTag* node, uint32_t index) {
    const BlkBerTreeTag* c = node == nullptr ? nullptr : node->child;
    for (; c != nullptr && index > 0; --index) {
        c = c->next;
    }
    return c;
}

bool KvTreeOidIs(const BlkBerTag* node, const char* oid) {
    char text[KV_DER_OID_TEXT_SIZE];
    return KvTreeIs(node, KV_DER_OID) && KvDerOid2Str(node, text, sizeof text) == KV_OK &&
           std::strcmp(text, oid) == 0;
}

uint32_t KvTreeAppendCopy(BlkBerTreeTag* parent, const BlkBerTreeTag* node) {
    KvBlock der;
    const uint32_t rc = KvTreeFlatToBlock(node, &der);
    return rc == KV_OK ? KvTreeAppendDer(parent, der.data(), der.size()) : rc;
}

uint32_t KvTreeAppendAlgId(BlkBerTreeTag* parent, const char* oid) {
    KvTree alg;
    return KvTreeAppend(parent, KvDerTreeNewSequenceOid(oid, nullptr, alg.out()), alg);
}
