#pragma once
// ASN.1 element layer: element headers, DER tags and lengths, and value trees that are
// built from DER bytes and written back as DER bytes.
//
// The input side accepts DER only: definite lengths in their shortest form (up to four
// length bytes), identifiers of one byte or of two bytes (the second taken whole, so 1F 81 is
// tag 0x1F81), at most KV_BER_MAX_DEPTH nested levels and at most KV_BER_MAX_INPUT bytes. Positions
// inside a tree are computed from DER header sizes, so anything else would be misread.

#include <cstdint>

// Nesting levels a parsed tree may have (a root is level 1).
constexpr uint32_t KV_BER_MAX_DEPTH = 64;
// Bytes a tree may be parsed from. Every element becomes a node of some 80 bytes, so a
// document of empty elements costs about 40 times its size; certificates, CRLs and the
// token's records are far below this.
constexpr uint32_t KV_BER_MAX_INPUT = 8u << 20;

// Output forms of KvBerCopySTRING (every other value means UTF-8).
constexpr uint32_t KV_BER_TEXT_UTF8 = 1;
constexpr uint32_t KV_BER_TEXT_UTF16 = 2;
constexpr uint32_t KV_BER_TEXT_UTF32 = 4;

// One element: a tag value (the identifier byte, or first byte * 256 + second byte for a
// two-byte identifier), its content and the size of its DER header.
struct BlkBerTag {
    uint16_t tag;
    uint32_t length;       // content bytes
    uint8_t* content;      // owned copy of the content, or null
    uint8_t headerSize;    // identifier and length bytes
    uint32_t constructed;  // 1 when bit 0x20 of the first identifier byte is set
};

// A node of a value tree. A primitive node owns its content; a constructed node has no
// content of its own, its length is the sum of its children's encoded sizes. A parent owns
// its children; freeing a root frees the whole tree.
struct BlkBerTreeTag : BlkBerTag {
    BlkBerTreeTag* next;   // following sibling
    BlkBerTreeTag* child;  // first child
    BlkBerTreeTag* parent;
    BlkBerTreeTag* lastChild;  // so that appending does not walk the children
};

// Headers and lengths.
uint32_t KvBerParse(const uint8_t* data, uint32_t length, BlkBerTag* out);
uint32_t KvBerEncodeTag(uint32_t tag, uint8_t* out);
uint32_t KvBerEncodeLen(uint32_t length, uint8_t* out);
void KvBerCalcTagLenSize(BlkBerTag* node);
uint32_t KvBerTreeGetHeadLen(const BlkBerTag* node);

// Single elements.
uint32_t KvBerNew(const uint8_t* data, int32_t length, BlkBerTag** out);
void KvBerFree(BlkBerTag* element);

// Trees.
uint32_t KvBerTreeNew(uint32_t tag, uint32_t length, const uint8_t* content, BlkBerTreeTag** out);
void KvBerTreeFree(BlkBerTreeTag* node);
uint32_t KvBerTreeAddChild(BlkBerTreeTag* parent, BlkBerTreeTag* child);
uint32_t KvBerTreeMerge(uint32_t tag, BlkBerTreeTag* first, BlkBerTreeTag* second,
                        BlkBerTreeTag** out);
uint32_t KvBerTreeGetChildren(const BlkBerTreeTag* node, BlkBerTreeTag** children, uint32_t* count);
uint32_t KvBerTreeGetChildrenEx(const BlkBerTreeTag* node, BlkBerTreeTag*** children,
                                uint32_t* count);
uint32_t KvBerTreeFlat(const BlkBerTreeTag* node, uint8_t* out, uint32_t* length);
uint32_t KvBerTreeDeflat(const uint8_t* data, int32_t length, BlkBerTreeTag** out);
int KvBerTreeCompare(const BlkBerTreeTag* a, const BlkBerTreeTag* b);

// Values.
uint32_t KvBerGetInteger(const BlkBerTag* node, int32_t* out);
uint32_t KvBerCopySTRING(const BlkBerTag* node, uint32_t form, uint8_t* out, uint32_t* length);
