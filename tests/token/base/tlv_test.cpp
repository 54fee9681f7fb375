/*
 * Drives the KvTlv calls with two codecs: the built-in one, obtained by passing no callbacks, and
 * a short one made from three local callbacks. Byte strings are parsed into linked nodes, which
 * are inspected, edited or encoded again and then compared with hand-written bytes. The fixture
 * creates both codecs before each test and afterwards frees the shared tree pointer and then the
 * codecs. A test therefore leaves its main tree in that pointer and frees any second tree itself.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/KvTlv.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A codec with one tag byte and one length byte; bit 0x20 of the tag marks a constructed
// element. It writes exactly what it reads, so encodings must reproduce the input.
uint8_t ShortParse(const uint8_t* data, uint32_t available, uint32_t* tag, uint32_t* length,
                   uint32_t* constructed) {
    // The order matters: with fewer than two bytes, available - 2 would wrap to a huge value and
    // data[1] might not exist. Returning 0 is how a parse callback refuses a header.
    if (available < 2 || data[1] > available - 2) {
        return 0;
    }
    *tag = data[0];
    *length = data[1];
    *constructed = (data[0] & 0x20) != 0 ? 1 : 0;
    // The return value is the header size, so the element's content starts two bytes on.
    return 2;
}
uint8_t ShortTag(uint32_t tag, uint8_t* out) {
    // With a null buffer the callback only reports how many bytes it would write, so sizes can be
    // worked out before any output exists.
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(tag);
    }
    return 1;
}
uint8_t ShortLen(uint32_t length, uint8_t* out) {
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(length);
    }
    return 1;
}

class TlvTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Passing no callbacks at all selects the built-in codec. A partial set is refused, as
        // ArgumentChecks shows.
        ASSERT_EQ(KV_OK, KvTlvCodecCreate(nullptr, nullptr, nullptr, &ber));
        ASSERT_EQ(KV_OK, KvTlvCodecCreate(ShortParse, ShortTag, ShortLen, &shortCodec));
    }
    void TearDown() override {
        // The tree may be null here, for example after a refused parse, and freeing a null tree
        // succeeds.
        KvTlvFree(&tree);
        EXPECT_EQ(KV_OK, KvTlvCodecFree(ber));
        EXPECT_EQ(KV_OK, KvTlvCodecFree(shortCodec));
    }

    // Encodes in two passes: a null buffer yields the size, then a buffer of exactly that size is
    // filled. The last check makes sure both passes agree on the length.
    Bytes Encode(const KvTlvCodec* codec, const KvTlvNode* node) {
        uint32_t length = 0;
        EXPECT_EQ(KV_OK, KvTlvEncode(codec, node, nullptr, &length));
        Bytes out(length);
        EXPECT_EQ(KV_OK, KvTlvEncode(codec, node, out.data(), &length));
        EXPECT_EQ(out.size(), length);
        return out;
    }

    // The caller owns the new node until it is linked into a tree. An empty value gives length 0,
    // for which a null data pointer is acceptable.
    KvTlvNode* Leaf(const KvTlvCodec* codec, uint32_t tag, const Bytes& value) {
        KvTlvNode* node = nullptr;
        EXPECT_EQ(KV_OK, KvTlvNewNode(codec, tag, static_cast<uint32_t>(value.size()), value.data(),
                                      &node));
        return node;
    }

    KvTlvCodec* ber = nullptr;
    KvTlvCodec* shortCodec = nullptr;
    KvTlvNode* tree = nullptr;
};

TEST_F(TlvTest, BerParsesPrimitiveAndConstructedElements) {
    const Bytes empty = {0x04, 0x00};
    ASSERT_EQ(KV_OK, KvTlvParse(ber, empty.data(), 2, &tree));
    EXPECT_EQ(4u, tree->tag);
    EXPECT_EQ(0u, tree->length);
    EXPECT_EQ(nullptr, tree->value);
    EXPECT_EQ(nullptr, tree->next);
    KvTlvFree(&tree);

    // The 0x30 element takes three content bytes, 04 01 41, which form its child. The remaining 05
    // 00 lies outside it and becomes a second top-level node.
    const Bytes nested = {0x30, 0x03, 0x04, 0x01, 0x41, 0x05, 0x00};
    ASSERT_EQ(KV_OK, KvTlvParse(ber, nested.data(), 7, &tree));
    EXPECT_EQ(0x30u, tree->tag);
    EXPECT_EQ(nullptr, tree->value);
    ASSERT_NE(nullptr, tree->child);
    const KvTlvNode* child = tree->child;
    EXPECT_EQ(4u, child->tag);
    ASSERT_EQ(1u, child->length);
    EXPECT_EQ(0x41, child->value[0]);
    EXPECT_EQ(tree, child->parent);
    EXPECT_EQ(nullptr, child->next);
    ASSERT_NE(nullptr, tree->next);
    EXPECT_EQ(5u, tree->next->tag);
    // Top-level nodes are chained through next but have no parent.
    EXPECT_EQ(nullptr, tree->next->parent);
}

TEST_F(TlvTest, MalformedInputIsRefused) {
    struct Case {
        const char* name;
        Bytes data;
    };
    // In the four-byte length case, the six header bytes plus 0xFFFFFFFF would wrap to 5 in 32
    // bits and seem to fit the seven-byte buffer. In the overrunning child case the buffer does
    // hold 0x42, but the parent's three bytes end before it, so a child must be bounded by its
    // parent and not by the buffer.
    const Case cases[] = {
        {"value beyond the buffer", {0x04, 0x02, 0x41}},
        {"one byte left over", {0x04, 0x01, 0x41, 0x42}},
        {"single byte", {0x04}},
        {"two-byte tag cut short", {0x1F, 0x01}},
        {"length form 0x85", {0x04, 0x85, 0, 0, 0, 0, 1, 0x41}},
        {"long length bytes missing", {0x04, 0x82, 0x00}},
        {"four-byte length beyond the buffer", {0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}},
        {"child runs past its parent", {0x30, 0x03, 0x04, 0x02, 0x41, 0x42}},
        {"bad element inside a parent", {0x30, 0x02, 0x04, 0x05}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker that is never dereferenced; it shows that a refused parse leaves the output
        // pointer as it was.
        KvTlvNode* out = reinterpret_cast<KvTlvNode*>(0x1);
        EXPECT_EQ(KV_ERR_INVALID_DATA,
                  KvTlvParse(ber, c.data.data(), static_cast<uint32_t>(c.data.size()), &out));
        EXPECT_EQ(reinterpret_cast<KvTlvNode*>(0x1), out);
    }
}

TEST_F(TlvTest, NestingIsBounded) {
    // Each level is a two-byte header whose length covers all the levels inside it: depth 3 gives
    // 30 04 30 02 30 00. The single length byte limits this to depth 128, where the outermost
    // length is 254.
    auto nest = [](uint32_t depth) {
        Bytes data;
        for (uint32_t i = 0; i < depth; ++i) {
            data.push_back(0x30);
            data.push_back(static_cast<uint8_t>(2 * (depth - 1 - i)));
        }
        return data;
    };
    const Bytes deepest = nest(KV_TLV_MAX_DEPTH);
    ASSERT_EQ(KV_OK,
              KvTlvParse(shortCodec, deepest.data(), static_cast<uint32_t>(deepest.size()), &tree));
    EXPECT_EQ(deepest, Encode(shortCodec, tree));

    const Bytes tooDeep = nest(KV_TLV_MAX_DEPTH + 1);
    KvTlvNode* other = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvTlvParse(shortCodec, tooDeep.data(),
                                              static_cast<uint32_t>(tooDeep.size()), &other));

    // Linking may not make a tree deeper than parsing accepts either.
    KvTlvNode* innermost = tree;
    // Walks down to the last node, which already sits at the deepest permitted level.
    while (innermost->child != nullptr) {
        innermost = innermost->child;
    }
    KvTlvNode* extra = Leaf(shortCodec, 0x30, {});
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvAddChild(shortCodec, innermost, extra));
    // The refused call left extra unlinked, so it can still be used. As a sibling it adds no
    // level, and from here on it is freed with the tree.
    EXPECT_EQ(KV_OK, KvTlvAddSibling(shortCodec, innermost, extra));
}

TEST_F(TlvTest, CustomCodecRoundTripsExactly) {
    // The first element holds 4 + 3 = 7 content bytes in two children; 03 00 is a separate
    // top-level element with no value.
    const Bytes data = {0x21, 0x07, 0x01, 0x02, 0xAA, 0xBB, 0x02, 0x01, 0xCC, 0x03, 0x00};
    ASSERT_EQ(KV_OK,
              KvTlvParse(shortCodec, data.data(), static_cast<uint32_t>(data.size()), &tree));
    EXPECT_EQ(data, Encode(shortCodec, tree));

    KvTlvNode* again = nullptr;
    ASSERT_EQ(KV_OK,
              KvTlvParse(shortCodec, data.data(), static_cast<uint32_t>(data.size()), &again));
    EXPECT_EQ(1u, KvTlvCompare(tree, again));
    // Changing one bit in a child, 0xAA to 0xAB, must make the roots differ, so the comparison has
    // to reach the values of nested nodes.
    again->child->value[0] ^= 1;
    EXPECT_EQ(0u, KvTlvCompare(tree, again));
    KvTlvFree(&again);
}

TEST_F(TlvTest, BuiltTreeEncodesAndParsesBack) {
    tree = Leaf(shortCodec, 0x21, {});
    ASSERT_EQ(KV_OK, KvTlvAddChild(shortCodec, tree, Leaf(shortCodec, 0x01, {0xAA, 0xBB})));
    // Linked while still empty and filled afterwards, so the later addition has to update the
    // length of its parent as well as its own.
    KvTlvNode* inner = Leaf(shortCodec, 0x22, {});
    ASSERT_EQ(KV_OK, KvTlvAddChild(shortCodec, tree, inner));
    ASSERT_EQ(KV_OK, KvTlvAddChild(shortCodec, inner, Leaf(shortCodec, 0x02, {0xCC})));
    ASSERT_EQ(KV_OK, KvTlvAddSibling(shortCodec, tree, Leaf(shortCodec, 0x03, {})));

    // Sizes follow every change up to the root.
    EXPECT_EQ(3u, inner->length);
    // The first child takes 2 + 2 bytes and inner takes 2 + 3, which makes 9. The sibling added to
    // the root is not part of its content.
    EXPECT_EQ(9u, tree->length);
    const Bytes expected = {0x21, 0x09, 0x01, 0x02, 0xAA, 0xBB, 0x22,
                            0x03, 0x02, 0x01, 0xCC, 0x03, 0x00};
    EXPECT_EQ(expected, Encode(shortCodec, tree));

    KvTlvNode* parsed = nullptr;
    ASSERT_EQ(KV_OK, KvTlvParse(shortCodec, expected.data(), static_cast<uint32_t>(expected.size()),
                                &parsed));
    EXPECT_EQ(1u, KvTlvCompare(tree, parsed));
    // The second top-level element is compared in its own call, so the check does not depend on
    // whether comparing the heads also follows next.
    EXPECT_EQ(1u, KvTlvCompare(tree->next, parsed->next));
    KvTlvFree(&parsed);

    ASSERT_EQ(KV_OK, KvTlvRemoveChildren(shortCodec, tree, 0x22));
    // Removing inner takes away its header and content, 9 - 5 = 4, while the top-level sibling
    // stays.
    EXPECT_EQ(4u, tree->length);
    const Bytes afterRemoval = {0x21, 0x04, 0x01, 0x02, 0xAA, 0xBB, 0x03, 0x00};
    EXPECT_EQ(afterRemoval, Encode(shortCodec, tree));
}

TEST_F(TlvTest, BerRoundTripIsCanonical) {
    // Short length forms in the input come back in the codec's long form, with the parent's
    // length following the longer headers of its children.
    const Bytes input = {0x30, 0x05, 0x04, 0x01, 0x41, 0x05, 0x00, 0x1F, 0x01, 0x81, 0x01, 0x42};
    ASSERT_EQ(KV_OK, KvTlvParse(ber, input.data(), static_cast<uint32_t>(input.size()), &tree));
    const Bytes encoded = Encode(ber, tree);
    // The children grow to 6 and 5 bytes because each length now takes four bytes, 0x83 and three
    // more. Their sum, 11, is the parent's 0x0B.
    const Bytes expected = {0x30, 0x83, 0x00, 0x00, 0x0B, 0x04, 0x83, 0x00, 0x00, 0x01, 0x41, 0x05,
                            0x83, 0x00, 0x00, 0x00, 0x1F, 0x01, 0x83, 0x00, 0x00, 0x01, 0x42};
    EXPECT_EQ(expected, encoded);
    ASSERT_NE(nullptr, tree->next);
    // A two-byte tag is kept as one number with the first byte highest.
    EXPECT_EQ(0x1F01u, tree->next->tag);

    KvTlvNode* again = nullptr;
    ASSERT_EQ(KV_OK,
              KvTlvParse(ber, encoded.data(), static_cast<uint32_t>(encoded.size()), &again));
    EXPECT_EQ(1u, KvTlvCompare(tree, again));
    // Input already in the long form comes back unchanged, so encoding a second time alters
    // nothing.
    EXPECT_EQ(encoded, Encode(ber, again));
    KvTlvFree(&again);
}

TEST_F(TlvTest, BerNewNodeHeaderAndEncoding) {
    tree = Leaf(ber, 4, {1, 2, 3, 4, 5});
    // One tag byte and four length bytes.
    EXPECT_EQ(5, tree->headerSize);
    const Bytes expected = {0x04, 0x83, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5};
    EXPECT_EQ(expected, Encode(ber, tree));

    uint8_t bytes[8];
    // The size is the buffer's capacity on entry and the number of bytes used on return.
    uint8_t size = sizeof bytes;
    ASSERT_EQ(KV_OK, KvTlvGetTagBytes(ber, 0x1F01, bytes, &size));
    EXPECT_EQ(2, size);
    EXPECT_EQ(0x1F, bytes[0]);
    EXPECT_EQ(0x01, bytes[1]);
    size = 4;
    // 1 << 24 is the first length that does not fit in three bytes, so it needs 0x84 and four
    // more. The refused call stores the needed 5 in size, which then serves as the capacity of the
    // next call.
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvTlvGetLenBytes(ber, 1u << 24, bytes, &size));
    EXPECT_EQ(5, size);
    ASSERT_EQ(KV_OK, KvTlvGetLenBytes(ber, 1u << 24, bytes, &size));
    EXPECT_EQ((Bytes{0x84, 0x01, 0x00, 0x00, 0x00}), Bytes(bytes, bytes + 5));
    // Without a buffer the capacity is ignored and only the size is reported.
    size = 0;
    EXPECT_EQ(KV_OK, KvTlvGetLenBytes(ber, 7, nullptr, &size));
    EXPECT_EQ(4, size);
}

TEST_F(TlvTest, EncodeBufferRules) {
    tree = Leaf(shortCodec, 0x04, {1, 2, 3});
    uint8_t out[5];
    uint32_t length = 4;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvTlvEncode(shortCodec, tree, out, &length));
    // Unlike KvTlvGetLenBytes, a short buffer here leaves the length as the caller set it. The
    // needed size, 2 + 3 = 5, comes from a call with a null buffer.
    EXPECT_EQ(4u, length);
    length = sizeof out;
    ASSERT_EQ(KV_OK, KvTlvEncode(shortCodec, tree, out, &length));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvEncode(shortCodec, nullptr, out, &length));
}

TEST_F(TlvTest, RemoveTagFollowsTheHead) {
    tree = Leaf(shortCodec, 4, {1});
    ASSERT_EQ(KV_OK, KvTlvAddSibling(shortCodec, tree, Leaf(shortCodec, 5, {2})));
    ASSERT_EQ(KV_OK, KvTlvAddSibling(shortCodec, tree, Leaf(shortCodec, 4, {3})));
    // The head itself matches, so the call takes the address of the pointer and moves it to the
    // first node left. The later match is removed as well.
    ASSERT_EQ(KV_OK, KvTlvRemoveTag(shortCodec, &tree, 4));
    ASSERT_NE(nullptr, tree);
    EXPECT_EQ(5u, tree->tag);
    EXPECT_EQ(nullptr, tree->next);
    EXPECT_EQ(tree, KvTlvFind(tree, 5));
    EXPECT_EQ(nullptr, KvTlvFindTag(tree, 4));

    // A head that is not among its parent's children is refused.
    KvTlvNode* parent = Leaf(shortCodec, 0x21, {});
    KvTlvNode* stray = Leaf(shortCodec, 6, {});
    // Sets only the upward link; the parent's child list does not contain the node.
    stray->parent = parent;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvTlvRemoveTag(shortCodec, &stray, 6));
    // The false link is undone before the two nodes are freed separately.
    stray->parent = nullptr;
    KvTlvFree(&stray);
    KvTlvFree(&parent);
}

TEST_F(TlvTest, LinkingRefusesLoopsAndLinkedNodes) {
    tree = Leaf(shortCodec, 0x21, {});
    KvTlvNode* child = Leaf(shortCodec, 0x22, {});
    ASSERT_EQ(KV_OK, KvTlvAddChild(shortCodec, tree, child));
    KvTlvNode* sibling = Leaf(shortCodec, 0x05, {});
    ASSERT_EQ(KV_OK, KvTlvAddSibling(shortCodec, tree, sibling));

    // The first two calls would close a loop, by placing a node under its own descendant or under
    // itself. The other three pass a node that already has a place in this tree or in its
    // top-level chain.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvAddChild(shortCodec, child, tree));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvAddChild(shortCodec, tree, tree));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvAddSibling(shortCodec, sibling, tree));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvAddChild(shortCodec, tree, sibling));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvAddSibling(shortCodec, tree, child));

    KvTlvNode* other = Leaf(shortCodec, 0x06, {});
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvAddChild(shortCodec, other, child));
    // The refused child still belongs to tree, so only the new node goes here.
    KvTlvFree(&other);
}

TEST_F(TlvTest, ArgumentChecks) {
    KvTlvCodec* codec = nullptr;
    // The callbacks are taken all together or not at all.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvCodecCreate(ShortParse, nullptr, ShortLen, &codec));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvCodecCreate(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvCodecFree(nullptr));
    KvTlvNode* node = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvNewNode(ber, 4, 3, nullptr, &node));
    // A null address is an error, while the address of a null node counts as an empty tree, for
    // which freeing and removing succeed.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvTlvFree(nullptr));
    EXPECT_EQ(KV_OK, KvTlvFree(&node));
    EXPECT_EQ(KV_OK, KvTlvRemoveTag(ber, &node, 4));
}

TEST_F(TlvTest, ParseOneKeepsTheFirstElementWhole) {
    // The first element ends after five bytes. The lone 0x7F is too short to be an element, yet it
    // does not make the call fail.
    const Bytes data = {0x21, 0x03, 0x01, 0x01, 0xAA, 0x7F};
    ASSERT_EQ(KV_OK,
              KvTlvParseOne(shortCodec, data.data(), static_cast<uint32_t>(data.size()), &tree));
    EXPECT_EQ(0x21u, tree->tag);
    // Although bit 0x20 is set, the content is not split into children: its three bytes stay
    // together as the value, header of the inner element included.
    EXPECT_EQ(nullptr, tree->child);
    ASSERT_EQ(3u, tree->length);
    EXPECT_EQ(0xAA, tree->value[2]);
    EXPECT_EQ(nullptr, tree->next);
}

}  // namespace
