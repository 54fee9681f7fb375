/*
 * Parses encoded elements into linked nodes, edits the resulting trees and writes them back
 * through the codec's function pointers. ParseChain handles siblings and ParseElement one node,
 * each calling the other to go down a level. An edit checks its arguments, relinks the nodes and
 * then calls RecomputeUp to refresh the stored sizes up to the top. Encoding adds up those sizes
 * first, and EncodeChain checks them again as it writes. A tree holds no reference to its codec,
 * so the caller must pass the same one throughout.
 */
#include "base/KvTlv.h"

#include <cstring>

#include "platform/base/KvMem.h"

namespace {

// Each encoder answers a uint8_t, so the sum can reach 510; more than 255 is refused because
// headerSize is one byte.
uint32_t HeaderSize(const KvTlvCodec* codec, uint32_t tag, uint32_t length, uint8_t* size) {
    const uint32_t total = codec->encodeTag(tag, nullptr) + codec->encodeLen(length, nullptr);
    if (total > 0xFF) {
        return KV_ERR_INVALID_DATA;
    }
    *size = static_cast<uint8_t>(total);
    return KV_OK;
}

uint64_t EncodedSize(const KvTlvNode* node) {
    return static_cast<uint64_t>(node->headerSize) + node->length;
}

uint64_t ChainSize(const KvTlvNode* node) {
    uint64_t total = 0;
    for (; node != nullptr; node = node->next) {
        total += EncodedSize(node);
    }
    return total;
}

// Sets the length and header size of `node` from its children (or keeps its value's length).
uint32_t RecomputeNode(const KvTlvCodec* codec, KvTlvNode* node) {
    // Children decide the length when there are any. A node with neither children nor value gets
    // 0, which is how a parent that lost its last child shrinks.
    if (node->child != nullptr) {
        const uint64_t total = ChainSize(node->child);
        if (total > UINT32_MAX) {
            return KV_ERR_INVALID_DATA;
        }
        node->length = static_cast<uint32_t>(total);
    } else if (node->value == nullptr) {
        node->length = 0;
    }
    return HeaderSize(codec, node->tag, node->length, &node->headerSize);
}

// Works from the bottom up because ChainSize reads the children's stored sizes, which must be
// current first. A longer child can also lengthen a header above it: with the built-in codec, a
// length going from 0xFFFFFF to 0x1000000 takes five length bytes instead of four.
uint32_t RecomputeUp(const KvTlvCodec* codec, KvTlvNode* from) {
    for (KvTlvNode* n = from; n != nullptr; n = n->parent) {
        uint32_t rc = RecomputeNode(codec, n);
        if (rc != KV_OK) {
            return rc;
        }
    }
    return KV_OK;
}

void FreeValue(KvTlvNode* node) {
    if (node->value != nullptr) {
        // The wipe covers node->length bytes, so the length must still be that of the value: call
        // this before recomputing the node.
        KvMemSafeClear(node->value, node->length);
        void* value = node->value;
        KvMemFree(&value);
        node->value = nullptr;
    }
}

// Frees the chain without recursion: each node's children are spliced in front of its
// following siblings before the node itself is released.
void FreeChain(KvTlvNode* node) {
    while (node != nullptr) {
        // With A holding B and C and followed by D, the list becomes A, B, C, D: the last child C
        // takes over D, and A's next becomes B. Deeper children are spliced in the same way when
        // their own parent's turn comes.
        if (node->child != nullptr) {
            KvTlvNode* last = node->child;
            while (last->next != nullptr) {
                last = last->next;
            }
            last->next = node->next;
            node->next = node->child;
            node->child = nullptr;
        }
        KvTlvNode* next = node->next;
        FreeValue(node);
        KvMemSafeClear(node, sizeof *node);
        void* p = node;
        KvMemFree(&p);
        node = next;
    }
}

uint32_t AllocNode(KvTlvNode** out) {
    void* p = nullptr;
    // The callers fill in a few fields and leave the links alone, yet FreeChain follows them, so
    // this depends on KvMemAlloc handing back zeroed memory when it gets no source bytes.
    uint32_t rc = KvMemAlloc(&p, nullptr, sizeof(KvTlvNode));
    *out = static_cast<KvTlvNode*>(p);
    return rc;
}

uint32_t CopyValue(KvTlvNode* node, const uint8_t* value, uint32_t length) {
    node->length = length;
    if (length == 0) {
        return KV_OK;
    }
    void* p = nullptr;
    uint32_t rc = KvMemAlloc(&p, value, length);
    node->value = static_cast<uint8_t*>(p);
    return rc;
}

uint32_t ParseChain(const KvTlvCodec* codec, const uint8_t* data, uint32_t length,
                    KvTlvNode* parent, uint32_t depth, KvTlvNode** out);

// Parses the element at `data`; `used` receives its encoded size in the input. The stored header
// size and the lengths of constructed nodes are those the codec writes, so that a parsed tree
// encodes consistently even when the input used other (shorter) length forms.
uint32_t ParseElement(const KvTlvCodec* codec, const uint8_t* data, uint32_t available,
                      KvTlvNode* parent, uint32_t depth, bool descend, KvTlvNode** out,
                      uint32_t* used) {
    if (depth > KV_TLV_MAX_DEPTH) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t tag = 0;
    uint32_t length = 0;
    uint32_t constructed = 0;
    const uint8_t header = codec->parseHeader(data, available, &tag, &length, &constructed);
    // The codec may be the caller's own, so its answer is checked here. Testing header first keeps
    // the subtraction from wrapping, and refusing 0 ensures that ParseChain advances.
    if (header == 0 || header > available || length > available - header) {
        return KV_ERR_INVALID_DATA;
    }
    KvTlvNode* node = nullptr;
    uint32_t rc = AllocNode(&node);
    if (rc != KV_OK) {
        return rc;
    }
    node->tag = tag;
    node->parent = parent;
    if (descend && constructed != 0) {
        rc = ParseChain(codec, data + header, length, node, depth + 1, &node->child);
    } else {
        rc = CopyValue(node, data + header, length);
    }
    if (rc == KV_OK) {
        // Replaces the input's length by the one the codec will write. With the built-in codec, 30
        // 03 04 01 AA gives a child of 1 + 4 + 1 = 6 bytes, so the outer length becomes 6 rather
        // than 3, while `used` stays 5, the distance to the next input element.
        rc = RecomputeNode(codec, node);
    }
    if (rc != KV_OK) {
        FreeChain(node);
        return rc;
    }
    *out = node;
    *used = header + length;
    return KV_OK;
}

// Must consume exactly `length` bytes; on a failure the siblings parsed so far are freed and `out`
// is not written. Zero bytes give a null chain and KV_OK.
uint32_t ParseChain(const KvTlvCodec* codec, const uint8_t* data, uint32_t length,
                    KvTlvNode* parent, uint32_t depth, KvTlvNode** out) {
    KvTlvNode* head = nullptr;
    KvTlvNode* last = nullptr;
    uint32_t pos = 0;
    while (pos < length) {
        KvTlvNode* node = nullptr;
        uint32_t used = 0;
        uint32_t rc =
            ParseElement(codec, data + pos, length - pos, parent, depth, true, &node, &used);
        if (rc != KV_OK) {
            FreeChain(head);
            return rc;
        }
        if (last == nullptr) {
            head = node;
        } else {
            last->next = node;
        }
        last = node;
        pos += used;
    }
    *out = head;
    return KV_OK;
}

uint32_t EncodeChain(const KvTlvCodec* codec, const KvTlvNode* node, uint8_t* out,
                     uint32_t capacity, uint32_t* written) {
    uint32_t pos = 0;
    for (; node != nullptr; node = node->next) {
        const uint32_t tagBytes = codec->encodeTag(node->tag, nullptr);
        const uint32_t lenBytes = codec->encodeLen(node->length, nullptr);
        const uint64_t need = static_cast<uint64_t>(tagBytes) + lenBytes + node->length;
        // pos advances only after passing this test, so it stays within capacity and the
        // subtraction cannot wrap.
        if (need > capacity - pos) {
            return KV_ERR_INVALID_DATA;
        }
        codec->encodeTag(node->tag, out + pos);
        pos += tagBytes;
        codec->encodeLen(node->length, out + pos);
        pos += lenBytes;
        if (node->child != nullptr) {
            uint32_t inner = 0;
            // The children get the parent's stored length as their room and must fill it exactly:
            // the length bytes are already written, so a mismatch would leave a header that
            // disagrees with its content.
            uint32_t rc = EncodeChain(codec, node->child, out + pos, node->length, &inner);
            if (rc != KV_OK) {
                return rc;
            }
            if (inner != node->length) {
                return KV_ERR_INVALID_DATA;
            }
        } else if (node->length != 0) {
            if (node->value == nullptr) {
                return KV_ERR_INVALID_DATA;
            }
            std::memcpy(out + pos, node->value, node->length);
        }
        pos += node->length;
    }
    *written = pos;
    return KV_OK;
}

bool ChainHas(const KvTlvNode* chain, const KvTlvNode* node) {
    for (; chain != nullptr; chain = chain->next) {
        if (chain == node) {
            return true;
        }
    }
    return false;
}

uint32_t DepthOf(const KvTlvNode* node) {
    uint32_t depth = 0;
    for (; node != nullptr; node = node->parent) {
        ++depth;
    }
    return depth;
}

// Levels that the chain starting at `node` occupies, itself included.
uint32_t ChainHeight(const KvTlvNode* node) {
    uint32_t height = 0;
    for (; node != nullptr; node = node->next) {
        const uint32_t h = 1 + ChainHeight(node->child);
        if (h > height) {
            height = h;
        }
    }
    return height;
}

// A node may be linked when it stands alone and linking it next to or below `anchor` would
// neither close a loop nor make the tree deeper than the bound.
uint32_t CheckLinkable(const KvTlvNode* anchor, const KvTlvNode* node, uint32_t depthBelow) {
    if (node->parent != nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Climbs to the top level of anchor's tree. If node's chain contains that top, anchor lies
    // inside the tree being added; if the top chain contains node, it is already linked there.
    const KvTlvNode* top = anchor;
    while (top->parent != nullptr) {
        top = top->parent;
    }
    if (ChainHas(node, top) || ChainHas(top, node)) {
        return KV_ERR_INVALID_PARAM;
    }
    // depthBelow is the number of levels above node's new place. Under a parent at depth 63, a
    // height of 1 gives 64 and passes; a height of 2 gives 65 and is refused.
    if (depthBelow + ChainHeight(node) > KV_TLV_MAX_DEPTH) {
        return KV_ERR_INVALID_PARAM;
    }
    return KV_OK;
}

void SetParent(KvTlvNode* chain, KvTlvNode* parent) {
    for (; chain != nullptr; chain = chain->next) {
        chain->parent = parent;
    }
}

uint32_t EncodedBytes(uint8_t (*encode)(uint32_t, uint8_t*), uint32_t value, uint8_t* out,
                      uint8_t* size) {
    if (size == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint8_t needed = encode(value, nullptr);
    if (out == nullptr) {
        *size = needed;
        return KV_OK;
    }
    // Unlike KvTlvEncode, a short buffer reports the needed size along with the error, so the
    // caller can retry with it.
    if (*size < needed) {
        *size = needed;
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    encode(value, out);
    *size = needed;
    return KV_OK;
}

}  // namespace

uint32_t KvTlvCodecCreate(KvTlvParseHeaderFn parseHeader, KvTlvEncodeTagFn encodeTag,
                          KvTlvEncodeLenFn encodeLen, KvTlvCodec** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The three functions must agree on one format, so a partial set is refused rather than
    // completed with built-in ones.
    const int given = (parseHeader != nullptr) + (encodeTag != nullptr) + (encodeLen != nullptr);
    if (given != 0 && given != 3) {
        return KV_ERR_INVALID_PARAM;
    }
    void* p = nullptr;
    uint32_t rc = KvMemAlloc(&p, nullptr, sizeof(KvTlvCodec));
    if (rc != KV_OK) {
        return rc;
    }
    KvTlvCodec* codec = static_cast<KvTlvCodec*>(p);
    if (given == 0) {
        *codec = {KvTlvBerParseHeader, KvTlvBerEncodeTag, KvTlvBerEncodeLen};
    } else {
        *codec = {parseHeader, encodeTag, encodeLen};
    }
    *out = codec;
    return KV_OK;
}

uint32_t KvTlvCodecFree(KvTlvCodec* codec) {
    if (codec == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvMemSafeClear(codec, sizeof *codec);
    void* p = codec;
    KvMemFree(&p);
    return KV_OK;
}

uint32_t KvTlvParse(const KvTlvCodec* codec, const uint8_t* data, uint32_t length,
                    KvTlvNode** out) {
    if (codec == nullptr || data == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    KvTlvNode* head = nullptr;
    uint32_t rc = ParseChain(codec, data, length, nullptr, 1, &head);
    if (rc == KV_OK) {
        *out = head;
    }
    return rc;
}

uint32_t KvTlvParseOne(const KvTlvCodec* codec, const uint8_t* data, uint32_t length,
                       KvTlvNode** out) {
    if (codec == nullptr || data == nullptr || out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t used = 0;
    // Passing false for `descend` sends constructed content through CopyValue, so the node has a
    // value and no children, whatever its tag says.
    return ParseElement(codec, data, length, nullptr, 1, false, out, &used);
}

uint32_t KvTlvEncode(const KvTlvCodec* codec, const KvTlvNode* node, uint8_t* out,
                     uint32_t* length) {
    if (codec == nullptr || node == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint64_t total = ChainSize(node);
    if (total > UINT32_MAX) {
        return KV_ERR_INVALID_DATA;
    }
    if (total == 0 || out == nullptr) {
        *length = static_cast<uint32_t>(total);
        return KV_OK;
    }
    if (*length < total) {
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    uint32_t written = 0;
    // The computed total bounds the writing, not the caller's capacity, so a codec that encodes
    // larger than the stored sizes fails. The buffer may then be partly filled, while *length
    // keeps its entry value.
    uint32_t rc = EncodeChain(codec, node, out, static_cast<uint32_t>(total), &written);
    if (rc != KV_OK) {
        return rc;
    }
    *length = written;
    return KV_OK;
}

uint32_t KvTlvNewNode(const KvTlvCodec* codec, uint32_t tag, uint32_t length, const uint8_t* value,
                      KvTlvNode** out) {
    if (codec == nullptr || out == nullptr || (value == nullptr && length != 0)) {
        return KV_ERR_INVALID_PARAM;
    }
    KvTlvNode* node = nullptr;
    uint32_t rc = AllocNode(&node);
    if (rc != KV_OK) {
        return rc;
    }
    node->tag = tag;
    rc = CopyValue(node, value, length);
    if (rc == KV_OK) {
        rc = HeaderSize(codec, tag, length, &node->headerSize);
    }
    if (rc != KV_OK) {
        FreeChain(node);
        return rc;
    }
    *out = node;
    return KV_OK;
}

uint32_t KvTlvAddSibling(const KvTlvCodec* codec, KvTlvNode* chain, KvTlvNode* node) {
    if (codec == nullptr || chain == nullptr || node == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The new sibling shares the level of `chain`, hence the - 1: next to a top-level node there
    // are 0 levels above it.
    uint32_t rc = CheckLinkable(chain, node, DepthOf(chain) - 1);
    if (rc != KV_OK) {
        return rc;
    }
    KvTlvNode* last = chain;
    while (last->next != nullptr) {
        last = last->next;
    }
    last->next = node;
    // `node` may bring siblings of its own, so the parent is set along the whole added chain.
    SetParent(node, last->parent);
    return RecomputeUp(codec, last->parent);
}

uint32_t KvTlvAddChild(const KvTlvCodec* codec, KvTlvNode* parent, KvTlvNode* node) {
    if (codec == nullptr || parent == nullptr || node == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // Checked before anything changes, since the parent's value is wiped below and could not be
    // restored.
    uint32_t rc = CheckLinkable(parent, node, DepthOf(parent));
    if (rc != KV_OK) {
        return rc;
    }
    if (parent->child == nullptr) {
        // A node with children carries no value of its own.
        FreeValue(parent);
        parent->child = node;
    } else {
        KvTlvNode* last = parent->child;
        while (last->next != nullptr) {
            last = last->next;
        }
        last->next = node;
    }
    SetParent(node, parent);
    return RecomputeUp(codec, parent);
}

// Looks along the siblings from `node` on, not into children; the first match wins.
KvTlvNode* KvTlvFind(KvTlvNode* node, uint32_t tag) {
    for (; node != nullptr; node = node->next) {
        if (node->tag == tag) {
            return node;
        }
    }
    return nullptr;
}

KvTlvNode* KvTlvFindTag(KvTlvNode* node, uint32_t tag) {
    return KvTlvFind(node, tag);
}

uint32_t KvTlvCompare(const KvTlvNode* left, const KvTlvNode* right) {
    if (left == nullptr || right == nullptr || left->tag != right->tag ||
        left->length != right->length) {
        return 0;
    }
    if ((left->child == nullptr) != (right->child == nullptr)) {
        return 0;
    }
    if (left->child == nullptr) {
        if (left->length == 0) {
            return 1;
        }
        return std::memcmp(left->value, right->value, left->length) == 0 ? 1 : 0;
    }
    const KvTlvNode* a = left->child;
    const KvTlvNode* b = right->child;
    // Children are compared pairwise in order, so the same children in another order count as
    // different. The final test catches one list ending before the other.
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        if (KvTlvCompare(a, b) == 0) {
            return 0;
        }
    }
    return a == nullptr && b == nullptr ? 1 : 0;
}

uint32_t KvTlvRemoveTag(const KvTlvCodec* codec, KvTlvNode** head, uint32_t tag) {
    if (codec == nullptr || head == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    if (*head == nullptr) {
        return KV_OK;
    }
    KvTlvNode* parent = (*head)->parent;
    KvTlvNode* prev = nullptr;
    if (parent != nullptr) {
        // *head may be a later child, so its predecessor is needed for unlinking. Siblings before
        // *head are not tested for the tag.
        KvTlvNode* p = parent->child;
        while (p != nullptr && p != *head) {
            prev = p;
            p = p->next;
        }
        if (p == nullptr) {
            return KV_ERR_INVALID_DATA;
        }
    }
    KvTlvNode* cur = *head;
    while (cur != nullptr) {
        KvTlvNode* next = cur->next;
        if (cur->tag == tag) {
            // Removing tag 1 from children 1, 2, 1: the first goes by moving parent->child to 2,
            // which then becomes prev, and the last goes by setting the next of 2 to null.
            if (prev != nullptr) {
                prev->next = next;
            } else if (parent != nullptr) {
                parent->child = next;
            }
            // When head is the address of parent->child, as from KvTlvRemoveChildren, the
            // assignment above has already moved it. Otherwise the caller's pointer would be left
            // on a freed node.
            if (*head == cur) {
                *head = next;
            }
            cur->next = nullptr;
            FreeChain(cur);
        } else {
            prev = cur;
        }
        cur = next;
    }
    return RecomputeUp(codec, parent);
}

uint32_t KvTlvRemoveChildren(const KvTlvCodec* codec, KvTlvNode* node, uint32_t tag) {
    if (node == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return KvTlvRemoveTag(codec, &node->child, tag);
}

// Neither unlinks the node from a parent or earlier sibling nor recomputes sizes, so pass the
// first node of a standalone chain; KvTlvRemoveTag drops nodes inside a tree.
uint32_t KvTlvFree(KvTlvNode** node) {
    if (node == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    FreeChain(*node);
    *node = nullptr;
    return KV_OK;
}

uint32_t KvTlvGetTagBytes(const KvTlvCodec* codec, uint32_t tag, uint8_t* out, uint8_t* size) {
    if (codec == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return EncodedBytes(codec->encodeTag, tag, out, size);
}

uint32_t KvTlvGetLenBytes(const KvTlvCodec* codec, uint32_t length, uint8_t* out, uint8_t* size) {
    if (codec == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    return EncodedBytes(codec->encodeLen, length, out, size);
}
