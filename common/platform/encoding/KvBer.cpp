/*
 * Reads and writes DER elements, either one at a time or as a tree of linked nodes. Parsing
 * recurses over the input, copies the content of primitive elements into nodes and hangs each
 * finished child on its parent; flattening walks the same links in document order. The lengths tie
 * both directions together: adding a child updates the length of every enclosing node, and the
 * writer trusts those lengths for its size but checks them as it goes. Helpers at the end compare
 * trees and turn integer and character string elements into native values.
 */
#include "platform/encoding/KvBer.h"

#include <openssl/asn1.h>

#include <cstring>

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"

namespace {

constexpr uint32_t kMaxTreeSize = 0x7FFFFFFF;  // sizes travel as i32 through the DER API

// The flag is bit 0x20 of the first identifier byte, which is the high byte of a two-byte tag:
// 0x30 and 0x7F49 are constructed, 0x1F81 is not.
bool TagIsConstructed(uint32_t tag) {
    tag &= 0xFFFF;
    return ((tag < 0x100 ? tag : tag >> 8) & 0x20) != 0;
}

// Sizes come from the encoders themselves, run with a null output, so a computed header size
// cannot differ from what is written. Tag 0x30 with length 200 gives 1 + 2 = 3.
uint32_t DerHeaderSize(uint32_t tag, uint32_t length) {
    return KvBerEncodeTag(tag, nullptr) + KvBerEncodeLen(length, nullptr);
}

// The sum is made in 64 bits because a length near the 32-bit limit plus its header would wrap.
uint64_t EncodedSize(const BlkBerTag* node) {
    return static_cast<uint64_t>(DerHeaderSize(node->tag, node->length)) + node->length;
}

// Reads an identifier and a length within `avail` bytes; whether the content fits is left
// to the caller. Only DER forms are accepted (see KvBer.h).
uint32_t ReadHeader(const uint8_t* data, uint32_t avail, BlkBerTag* out) {
    // Two bytes are the shortest element, and having them makes the read of a second tag byte
    // valid as well.
    if (data == nullptr || avail < 2) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t pos = 0;
    const uint8_t b0 = data[pos++];
    uint16_t tag = b0;
    if ((b0 & 0x1F) == 0x1F) {
        const uint8_t b1 = data[pos++];
        // The second byte is taken whole (1F 81 is tag 0x1F81); numbers below 31 have a
        // one-byte identifier in DER.
        if (b1 < 0x1F || pos >= avail) {
            return KV_ERR_INVALID_DATA;
        }
        tag = static_cast<uint16_t>(b0 << 8 | b1);
    }
    const uint8_t first = data[pos++];
    uint32_t length = first;
    if (first >= 0x80) {
        // 0x80 is the indefinite form; more than four length bytes cannot be held.
        const uint32_t n = first & 0x7Fu;
        // The order matters: data[pos] may be read only once n bytes are known to be there. A
        // leading zero byte is refused because DER wants the shortest length.
        if (n == 0 || n > 4 || avail - pos < n || data[pos] == 0) {
            return KV_ERR_INVALID_DATA;
        }
        length = 0;
        // The length bytes are big-endian: 82 01 2C gives 1 << 8 | 0x2C = 300.
        for (uint32_t i = 0; i < n; ++i) {
            length = length << 8 | data[pos++];
        }
        if (length < 0x80) {  // the short form would have done
            return KV_ERR_INVALID_DATA;
        }
    }
    out->tag = tag;
    out->length = length;
    // At most two tag bytes and five length bytes, so the value always fits eight bits.
    out->headerSize = static_cast<uint8_t>(pos);
    out->constructed = (b0 & 0x20) != 0 ? 1 : 0;
    return KV_OK;
}

uint32_t AllocNode(BlkBerTreeTag** out) {
    void* p = nullptr;
    const uint32_t rc = KvMemAlloc(&p, nullptr, sizeof(BlkBerTreeTag));
    *out = static_cast<BlkBerTreeTag*>(p);
    return rc;
}

// Relies on length still being the size of the content allocation, since that many bytes are
// cleared before the block is freed.
void FreeContent(BlkBerTag* node) {
    if (node->content != nullptr) {
        // Trees carry private keys and PINs on their way into and out of DER.
        KvMemSafeClear(node->content, node->length);
        void* p = node->content;
        KvMemFree(&p);
        node->content = nullptr;
    }
}

// The node after `node` in document order, staying inside the tree of `root`.
const BlkBerTreeTag* NextInOrder(const BlkBerTreeTag* node, const BlkBerTreeTag* root) {
    if (node->constructed != 0 && node->child != nullptr) {
        return node->child;
    }
    // Climbs until a node has a next sibling. Testing against root first keeps the walk from
    // leaving through root's own sibling when root is part of a larger tree.
    while (node != root) {
        if (node->next != nullptr) {
            return node->next;
        }
        node = node->parent;
    }
    return nullptr;
}

// Builds the node for one element and, if it is constructed, recurses over its content. For 30 06
// 02 01 05 02 01 07 the children start at content offsets 0 and 3 and use 3 bytes each. On failure
// everything built so far is freed and *out stays untouched.
uint32_t ParseElement(const uint8_t* data, uint32_t avail, uint32_t depth, BlkBerTreeTag** out,
                      uint32_t* used) {
    // Bounds the recursion, so deeply nested input gives an error instead of using up the stack.
    if (depth > KV_BER_MAX_DEPTH) {
        return KV_ERR_INVALID_DATA;
    }
    BlkBerTag head{};
    uint32_t rc = KvBerParse(data, avail, &head);
    if (rc != KV_OK) {
        return rc;
    }
    const uint8_t* content = data + head.headerSize;
    BlkBerTreeTag* node = nullptr;
    rc = KvBerTreeNew(head.tag, head.length, content, &node);
    if (rc != KV_OK) {
        return rc;
    }
    if (node->constructed != 0) {
        uint32_t pos = 0;
        while (rc == KV_OK && pos < head.length) {
            BlkBerTreeTag* child = nullptr;
            uint32_t childSize = 0;
            rc = ParseElement(content + pos, head.length - pos, depth + 1, &child, &childSize);
            if (rc == KV_OK) {
                rc = KvBerTreeAddChild(node, child);
                // A child that could not be attached is not reachable from node, so the cleanup at
                // the end would miss it.
                if (rc != KV_OK) {
                    KvBerTreeFree(child);
                }
                pos += childSize;
            }
        }
        // A constructed node starts with length 0 and grows with each child, so the sum must now
        // equal the length that was read.
        if (rc == KV_OK && node->length != head.length) {
            rc = KV_ERR_INVALID_DATA;
        }
    }
    if (rc != KV_OK) {
        KvBerTreeFree(node);
        return rc;
    }
    *out = node;
    *used = head.headerSize + head.length;
    return KV_OK;
}

// Reads the next code point of a character string of `unit` bytes per character (0: UTF-8);
// returns the bytes consumed, 0 for invalid input.
uint32_t NextCodePoint(const uint8_t* p, uint32_t avail, uint32_t unit, uint32_t* cp) {
    if (unit == 0) {
        unsigned long v = 0;
        // Cutting avail to 8 keeps the cast to int in range and still leaves enough bytes for any
        // UTF-8 character.
        const int n = UTF8_getc(p, avail > 8 ? 8 : static_cast<int>(avail), &v);
        if (n <= 0) {
            return 0;
        }
        *cp = static_cast<uint32_t>(v);
        return static_cast<uint32_t>(n);
    }
    uint32_t v = 0;
    // Reads big-endian without looking at avail, so the input must be a whole number of units;
    // KvBerCopySTRING checks that. With one byte per character the byte is the code point: E9
    // becomes U+00E9.
    for (uint32_t i = 0; i < unit; ++i) {
        v = v << 8 | p[i];
    }
    // Surrogates and values beyond Unicode are refused whatever the output form, as
    // OpenSSL 3 refuses them.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        return 0;
    }
    *cp = v;
    return unit;
}

// Writes one code point in the output form (or only counts it with a null output).
uint32_t PutCodePoint(uint32_t cp, uint32_t form, uint8_t* out) {
    if (form == KV_BER_TEXT_UTF32) {
        if (out != nullptr) {
            for (int i = 0; i < 4; ++i) {
                out[i] = static_cast<uint8_t>(cp >> (8 * i));
            }
        }
        return 4;
    }
    if (form == KV_BER_TEXT_UTF16) {
        if (cp < 0x10000) {
            if (out != nullptr) {
                out[0] = static_cast<uint8_t>(cp);
                out[1] = static_cast<uint8_t>(cp >> 8);
            }
            return 2;
        }
        // Characters beyond the BMP (rare CJK ideographs among them) take a surrogate pair.
        const uint32_t v = cp - 0x10000;
        // U+20000 leaves v = 0x10000, so hi is 0xD840 and lo is 0xDC00, written low byte first as
        // 40 D8 00 DC. Both halves are below 0x10000, so the nested calls take the two-byte
        // branch.
        const uint32_t hi = 0xD800 | (v >> 10);
        const uint32_t lo = 0xDC00 | (v & 0x3FF);
        if (out != nullptr) {
            PutCodePoint(hi, form, out);
            PutCodePoint(lo, form, out + 2);
        }
        return 4;
    }
    // UTF8_putc only counts when its output is null. NextCodePoint admits nothing above 0x10FFFF
    // from fixed-width strings, and such values need at most four bytes.
    const int n = UTF8_putc(out, 4, cp);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

// Bytes per input character by tag: 0 for UTF-8, 1, 2 or 4; -1 for a tag that is not a
// character string.
int StringUnit(uint32_t tag) {
    switch (tag) {
        case 0x0C:
            return 0;
        case 0x12:
        case 0x13:
        case 0x14:
        case 0x16:
        // The two ASN.1 time types are included, so dates can be copied as text like any one-byte
        // string.
        case 0x17:
        case 0x18:
        case 0x1A:
            return 1;
        case 0x1C:
            return 4;
        case 0x1E:
            return 2;
        default:
            return -1;
    }
}

// Converts (out given) or measures (out null) the characters; *size gets the byte count
// without the terminator.
uint32_t ConvertString(const uint8_t* in, uint32_t inLen, uint32_t unit, uint32_t form,
                       uint8_t* out, uint64_t* size) {
    // Counted in 64 bits because the output can be four times the input: 0x40000000 one-byte
    // characters in UTF-32 need 0x100000000 bytes.
    uint64_t total = 0;
    uint32_t pos = 0;
    while (pos < inLen) {
        uint32_t cp = 0;
        const uint32_t step = NextCodePoint(in + pos, inLen - pos, unit, &cp);
        const uint32_t n =
            step == 0 ? 0 : PutCodePoint(cp, form, out == nullptr ? nullptr : out + total);
        // Zero stands for both a malformed input character and one that cannot be written.
        // Stopping here also prevents an endless loop, since pos would not advance.
        if (n == 0) {
            return KV_ERR_INVALID_DATA;
        }
        pos += step;
        total += n;
    }
    *size = total;
    return KV_OK;
}

}  // namespace

// Checks one element at the start of the data; bytes after it are accepted and left to the caller.
// Only four fields of *out are set, and only on success, so its content pointer keeps its old
// value.
uint32_t KvBerParse(const uint8_t* data, uint32_t length, BlkBerTag* out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTag head{};
    const uint32_t rc = ReadHeader(data, length, &head);
    if (rc != KV_OK) {
        return rc;
    }
    // ReadHeader consumed no more than length bytes, so the subtraction cannot wrap, whereas
    // adding the two sizes could.
    if (length - head.headerSize < head.length) {
        return KV_ERR_INVALID_DATA;
    }
    out->tag = head.tag;
    out->length = head.length;
    out->headerSize = head.headerSize;
    out->constructed = head.constructed;
    return KV_OK;
}

// Returns the byte count and writes only if out is given, so the same call measures and encodes.
// The tag is its identifier bytes read as one number: 0x7F49 becomes 7F 49.
uint32_t KvBerEncodeTag(uint32_t tag, uint8_t* out) {
    tag &= 0xFFFF;
    if (tag < 0x100) {
        if (out != nullptr) {
            out[0] = static_cast<uint8_t>(tag);
        }
        return 1;
    }
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(tag >> 8);
        out[1] = static_cast<uint8_t>(tag);
    }
    return 2;
}

uint32_t KvBerEncodeLen(uint32_t length, uint8_t* out) {
    if (length < 0x80) {
        if (out != nullptr) {
            out[0] = static_cast<uint8_t>(length);
        }
        return 1;
    }
    uint32_t n = 1;
    // Finds the fewest bytes that hold the length, as DER requires: 300 needs two and becomes 82
    // 01 2C. Stopping at 4 also avoids a shift by 32.
    while (n < 4 && (length >> (8 * n)) != 0) {
        ++n;
    }
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(0x80 | n);
        for (uint32_t i = 0; i < n; ++i) {
            out[1 + i] = static_cast<uint8_t>(length >> (8 * (n - 1 - i)));
        }
    }
    return 1 + n;
}

// Must be called again after a change of tag or length, because the stored headerSize does not
// follow by itself.
void KvBerCalcTagLenSize(BlkBerTag* node) {
    if (node != nullptr) {
        node->headerSize = static_cast<uint8_t>(DerHeaderSize(node->tag, node->length));
    }
}

uint32_t KvBerTreeGetHeadLen(const BlkBerTag* node) {
    return node == nullptr ? 0 : DerHeaderSize(node->tag, node->length);
}

// Makes a standalone element that owns a copy of its content. Unlike a tree node, a constructed
// element keeps its raw bytes here too. With null data the length is ignored and the element is
// empty.
uint32_t KvBerNew(const uint8_t* data, int32_t length, BlkBerTag** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTag head{};
    if (data != nullptr) {
        if (length < 0) {
            return KV_ERR_INVALID_DATA;
        }
        const uint32_t rc = KvBerParse(data, static_cast<uint32_t>(length), &head);
        if (rc != KV_OK) {
            return rc;
        }
    }
    void* element = nullptr;
    if (KvMemAlloc(&element, &head, sizeof head) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    auto* e = static_cast<BlkBerTag*>(element);
    // A nonzero length can only come from a successful parse, so data is not null here.
    if (head.length != 0) {
        void* content = nullptr;
        if (KvMemAlloc(&content, data + head.headerSize, head.length) != KV_OK) {
            KvMemFree(&element);
            return KV_ERR_NO_MEMORY;
        }
        e->content = static_cast<uint8_t*>(content);
    }
    *out = e;
    return KV_OK;
}

void KvBerFree(BlkBerTag* element) {
    if (element == nullptr) {
        return;
    }
    FreeContent(element);
    void* p = element;
    KvMemFree(&p);
}

// The tag decides whether the node is primitive or constructed. A length given without content is
// dropped, so the node then has length 0. The links are not set here, so they depend on the
// allocated memory starting at zero.
uint32_t KvBerTreeNew(uint32_t tag, uint32_t length, const uint8_t* content, BlkBerTreeTag** out) {
    if (out == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* node = nullptr;
    if (AllocNode(&node) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    node->tag = static_cast<uint16_t>(tag);
    node->constructed = TagIsConstructed(tag) ? 1 : 0;
    // A constructed node is written from its children only, so it keeps no bytes of its own.
    if (node->constructed == 0 && content != nullptr && length != 0) {
        void* copy = nullptr;
        if (KvMemAlloc(&copy, content, length) != KV_OK) {
            KvBerTreeFree(node);
            return KV_ERR_NO_MEMORY;
        }
        node->content = static_cast<uint8_t*>(copy);
        node->length = length;
    }
    KvBerCalcTagLenSize(node);
    *out = node;
    return KV_OK;
}

void KvBerTreeFree(BlkBerTreeTag* node) {
    // Without recursion: a child list is detached from its parent before it is walked, so
    // that climbing back to the parent finds nothing left below it.
    BlkBerTreeTag* cur = node;
    while (cur != nullptr) {
        if (cur->child != nullptr) {
            BlkBerTreeTag* child = cur->child;
            cur->child = nullptr;
            cur = child;
            continue;
        }
        // Has to be worked out before the node is wiped. The starting node's own sibling and
        // parent are never followed, so only its subtree goes; a node still linked into a larger
        // tree must be unlinked first, or its parent keeps a stale pointer.
        BlkBerTreeTag* after =
            cur == node ? nullptr : (cur->next != nullptr ? cur->next : cur->parent);
        FreeContent(cur);
        std::memset(static_cast<void*>(cur), 0, sizeof *cur);
        void* p = cur;
        KvMemFree(&p);
        cur = after;
    }
}

// On success the tree owns the child, which will be freed with it. The child must be detached,
// because a node has a single parent and next link and cannot sit in two lists.
uint32_t KvBerTreeAddChild(BlkBerTreeTag* parent, BlkBerTreeTag* child) {
    if (parent == nullptr || child == nullptr || parent->constructed == 0 ||
        child->parent != nullptr || child->next != nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    // The child must not already hold the parent, and the grown tree must stay writable.
    uint64_t grown = EncodedSize(child);
    // This pass changes nothing, so a refusal leaves both trees as they were and the caller still
    // owns the child.
    for (const BlkBerTreeTag* a = parent; a != nullptr; a = a->parent) {
        if (a == child) {
            return KV_ERR_INVALID_PARAM;
        }
        grown += 4;  // a header grows by at most four bytes
        if (EncodedSize(a) + grown > kMaxTreeSize) {
            return KV_ERR_INVALID_LENGTH;
        }
    }
    if (parent->child == nullptr) {
        parent->child = child;
    } else {
        // Keeping lastChild lets a child be appended without walking the list, and children stay
        // in the order they were added.
        parent->lastChild->next = child;
    }
    parent->lastChild = child;
    child->parent = parent;
    // Every enclosing node grows, so a tree stays consistent in whatever order it is built.
    uint64_t delta = EncodedSize(child);
    // A longer length can also lengthen the header, so the growth is measured again at each level.
    // A parent of length 126 takes 128 bytes; a 3-byte child makes the length 129, the header 3
    // and the total 132, so the next level up grows by 4.
    for (BlkBerTreeTag* a = parent; a != nullptr && delta != 0; a = a->parent) {
        const uint64_t before = EncodedSize(a);
        a->length = static_cast<uint32_t>(a->length + delta);
        KvBerCalcTagLenSize(a);
        delta = EncodedSize(a) - before;
    }
    return KV_OK;
}

// Puts two detached trees under a new constructed node, in the order given. On success that node
// owns both; on failure the caller keeps both.
uint32_t KvBerTreeMerge(uint32_t tag, BlkBerTreeTag* first, BlkBerTreeTag* second,
                        BlkBerTreeTag** out) {
    if (out == nullptr || first == nullptr || second == nullptr || first == second ||
        !TagIsConstructed(tag) || first->parent != nullptr || second->parent != nullptr ||
        first->next != nullptr || second->next != nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    BlkBerTreeTag* node = nullptr;
    uint32_t rc = KvBerTreeNew(tag, 0, nullptr, &node);
    if (rc != KV_OK) {
        return rc;
    }
    rc = KvBerTreeAddChild(node, first);
    if (rc == KV_OK) {
        rc = KvBerTreeAddChild(node, second);
        if (rc != KV_OK) {
            // The first tree is already attached when the second is refused. Unlinking it by hand
            // keeps KvBerTreeFree from freeing it with the new node.
            first->parent = nullptr;
            node->child = nullptr;
            node->lastChild = nullptr;
        }
    }
    if (rc != KV_OK) {
        KvBerTreeFree(node);
        return rc;
    }
    *out = node;
    return KV_OK;
}

// With a null array it only counts. Otherwise *count is the capacity on entry and the full number
// on return: three children and room for two store two, set *count to 3 and give
// KV_ERR_BUFFER_TOO_SMALL.
uint32_t KvBerTreeGetChildren(const BlkBerTreeTag* node, BlkBerTreeTag** children,
                              uint32_t* count) {
    if (node == nullptr || count == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t n = 0;
    for (BlkBerTreeTag* c = node->child; c != nullptr; c = c->next) {
        if (children != nullptr && n < *count) {
            children[n] = c;
        }
        ++n;
    }
    // Must be evaluated before *count is overwritten, since it still holds the capacity.
    const bool shortArray = children != nullptr && n > *count;
    *count = n;
    return shortArray ? KV_ERR_BUFFER_TOO_SMALL : KV_OK;
}

// Allocates the array for the caller to free; the nodes in it still belong to the tree. A node
// without children gives KV_OK with a null array, and a failed allocation also leaves null and 0.
uint32_t KvBerTreeGetChildrenEx(const BlkBerTreeTag* node, BlkBerTreeTag*** children,
                                uint32_t* count) {
    if (node == nullptr || children == nullptr || count == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t n = 0;
    KvBerTreeGetChildren(node, nullptr, &n);
    *children = nullptr;
    *count = 0;
    if (n == 0) {
        return KV_OK;
    }
    void* array = nullptr;
    if (KvMemAlloc(&array, nullptr, n * static_cast<uint32_t>(sizeof(BlkBerTreeTag*))) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    KvBerTreeGetChildren(node, static_cast<BlkBerTreeTag**>(array), &n);
    *children = static_cast<BlkBerTreeTag**>(array);
    *count = n;
    return KV_OK;
}

// A null output returns the size needed. *length is left alone on errors, including a buffer that
// is too small, but an inconsistent tree may be noticed only after part of the output was written.
uint32_t KvBerTreeFlat(const BlkBerTreeTag* node, uint8_t* out, uint32_t* length) {
    if (node == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const uint64_t total = EncodedSize(node);
    if (total > kMaxTreeSize) {
        return KV_ERR_INVALID_DATA;
    }
    if (out == nullptr) {
        *length = static_cast<uint32_t>(total);
        return KV_OK;
    }
    if (*length < total) {
        return KV_ERR_BUFFER_TOO_SMALL;
    }
    // Every write is checked against the total, so a node whose length disagrees with its
    // children is reported instead of written past the end.
    uint64_t pos = 0;
    for (const BlkBerTreeTag* n = node; n != nullptr; n = NextInOrder(n, node)) {
        const bool primitive = n->constructed == 0;
        // For a constructed node only the header is counted, because its content follows as the
        // next nodes of the walk. A sequence of two 3-byte integers writes 2, 3 and 3 bytes and
        // ends at its total of 8.
        const uint64_t need = DerHeaderSize(n->tag, n->length) + (primitive ? n->length : 0);
        if (total - pos < need || (primitive && n->length != 0 && n->content == nullptr)) {
            return KV_ERR_INVALID_DATA;
        }
        pos += KvBerEncodeTag(n->tag, out + pos);
        pos += KvBerEncodeLen(n->length, out + pos);
        if (primitive && n->length != 0) {
            std::memcpy(out + pos, n->content, n->length);
            pos += n->length;
        }
    }
    // Catches the opposite mismatch, where the children are shorter than the length their parent
    // claims.
    if (pos != total) {
        return KV_ERR_INVALID_DATA;
    }
    *length = static_cast<uint32_t>(total);
    return KV_OK;
}

// Parses exactly one element that must fill the whole input: 05 00 00 uses two of three bytes and
// gives KV_ERR_INVALID_DATA. *out is set only on success.
uint32_t KvBerTreeDeflat(const uint8_t* data, int32_t length, BlkBerTreeTag** out) {
    if (data == nullptr || out == nullptr || length < 0) {
        return KV_ERR_INVALID_PARAM;
    }
    if (static_cast<uint32_t>(length) > KV_BER_MAX_INPUT) {
        return KV_ERR_INVALID_LENGTH;
    }
    BlkBerTreeTag* tree = nullptr;
    uint32_t used = 0;
    const uint32_t rc = ParseElement(data, static_cast<uint32_t>(length), 1, &tree, &used);
    if (rc != KV_OK) {
        return rc;
    }
    if (used != static_cast<uint32_t>(length)) {
        KvBerTreeFree(tree);
        return KV_ERR_INVALID_DATA;
    }
    *out = tree;
    return KV_OK;
}

// Returns 1 for equal trees and 0 otherwise; a null argument gives 0, even if both are null.
int KvBerTreeCompare(const BlkBerTreeTag* a, const BlkBerTreeTag* b) {
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // Both trees are walked in document order in step; their shapes must match as well.
    const BlkBerTreeTag* x = a;
    const BlkBerTreeTag* y = b;
    for (;;) {
        if (x->tag != y->tag || x->length != y->length || x->constructed != y->constructed) {
            return 0;
        }
        if (x->constructed == 0) {
            // The lengths are already known to be equal, so one of them bounds memcmp. Empty
            // content is skipped because its pointers may be null.
            if (x->length != 0 && (x->content == nullptr || y->content == nullptr ||
                                   std::memcmp(x->content, y->content, x->length) != 0)) {
                return 0;
            }
        } else if ((x->child == nullptr) != (y->child == nullptr)) {
            return 0;
        } else if (x->child != nullptr) {
            x = x->child;
            y = y->child;
            continue;
        }
        for (;;) {
            // Tested before next, so siblings of the two starting nodes are not compared. y needs
            // no test of its own, since it has moved in step with x and is back at b.
            if (x == a) {
                return 1;
            }
            if ((x->next == nullptr) != (y->next == nullptr)) {
                return 0;
            }
            if (x->next != nullptr) {
                x = x->next;
                y = y->next;
                break;
            }
            x = x->parent;
            y = y->parent;
        }
    }
}

uint32_t KvBerGetInteger(const BlkBerTag* node, int32_t* out) {
    if (node == nullptr || out == nullptr || node->tag != 0x02) {
        return KV_ERR_INVALID_DATA;
    }
    if (node->content == nullptr || node->length == 0) {
        *out = 0;
        return KV_OK;
    }
    // More than four bytes are refused by size alone, even if the first is only a sign byte, and
    // *out is not written.
    if (node->length > 4) {
        return 0xFFFFFFFF;
    }
    // Starting from all ones extends the sign of a negative number: the single byte 80 becomes
    // 0xFFFFFF80, which is -128, while 00 80 gives 128.
    uint32_t v = (node->content[0] & 0x80) != 0 ? 0xFFFFFFFF : 0;
    for (uint32_t i = 0; i < node->length; ++i) {
        v = v << 8 | node->content[i];
    }
    *out = static_cast<int32_t>(v);
    return KV_OK;
}

// Converts in two passes, first measuring and then writing, so a bad character is reported before
// the output is touched. The length counts the terminator.
uint32_t KvBerCopySTRING(const BlkBerTag* node, uint32_t form, uint8_t* out, uint32_t* length) {
    if (node == nullptr || length == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    const int unit = StringUnit(node->tag);
    if (unit < 0) {
        return KV_ERR_INVALID_DATA;
    }
    if (form != KV_BER_TEXT_UTF16 && form != KV_BER_TEXT_UTF32) {
        form = KV_BER_TEXT_UTF8;
    }
    // The form's numeric value doubles as the size of the terminator in bytes, so the KV_BER_TEXT
    // constants cannot be renumbered freely.
    const uint32_t terminator = form;
    const uint8_t* in = node->content;
    const uint32_t inLen = in == nullptr ? 0 : node->length;
    const uint32_t u = static_cast<uint32_t>(unit);
    // An incomplete last character is refused here because NextCodePoint would read past the end
    // of the content.
    if (u > 1 && inLen % u != 0) {
        return KV_ERR_INVALID_DATA;
    }
    uint64_t size = 0;
    uint32_t rc = ConvertString(in, inLen, u, form, nullptr, &size);
    if (rc != KV_OK) {
        return rc;
    }
    if (size + terminator > 0xFFFFFFFF) {
        return KV_ERR_INVALID_DATA;
    }
    const uint32_t needed = static_cast<uint32_t>(size + terminator);
    uint32_t room = KV_OK;
    // When this returns false there is nothing to write, and room already holds the result to pass
    // on.
    if (!KvOutputRoom(out, needed, length, &room)) {
        return room;
    }
    rc = ConvertString(in, inLen, u, form, out, &size);
    if (rc != KV_OK) {
        return rc;
    }
    std::memset(out + size, 0, terminator);
    *length = needed;
    return KV_OK;
}
