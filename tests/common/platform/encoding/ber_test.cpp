/*
 * Checks the BER element and tree functions against bytes written out by hand: parsing, writing,
 * building, comparing, and reading integers and strings. Most tests parse a hexadecimal fixture
 * into an owning Tree and compare what the library returns with literal bytes or codes; others
 * build nodes one by one and watch who owns them. Failure cases also check that outputs keep their
 * earlier values where the tests expect that, so starting values such as 0x1, 12345 and 0xEE are
 * part of the checks. Nested and the depth limit are used on both sides of the limit, once as
 * valid input and once as malformed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "EncTestUtil.h"
#include "platform/encoding/KvBer.h"
#include "platform/base/KvMem.h"
#include "platform/base/KvResult.h"

namespace {

// Frees from the root, so a Tree should hold a node that has no parent; nodes added below it go
// with it.
struct TreeFree {
    void operator()(BlkBerTreeTag* t) const { KvBerTreeFree(t); }
};
using Tree = std::unique_ptr<BlkBerTreeTag, TreeFree>;

// A failed parse gives an empty Tree, as t stays null. Callers that need the reason pass rc; the
// others test the Tree itself.
Tree Parse(const Bytes& der, uint32_t* rc = nullptr) {
    BlkBerTreeTag* t = nullptr;
    const uint32_t r = KvBerTreeDeflat(der.data(), static_cast<int32_t>(der.size()), &t);
    if (rc != nullptr) {
        *rc = r;
    }
    return Tree(t);
}

// Counts the innermost NULL element as the first level and wraps it levels - 1 times: 1 gives 05
// 00, 2 gives 30 02 05 00, 3 gives 30 04 30 02 05 00.
Bytes Nested(uint32_t levels) {
    Bytes der = Hex("05 00");
    for (uint32_t i = 1; i < levels; ++i) {
        Bytes outer = {0x30};
        // Five bytes hold the longest length form, 84 followed by four length bytes.
        uint8_t lenBytes[5];
        const uint32_t n = KvBerEncodeLen(static_cast<uint32_t>(der.size()), lenBytes);
        outer.insert(outer.end(), lenBytes, lenBytes + n);
        outer.insert(outer.end(), der.begin(), der.end());
        der = outer;
    }
    return der;
}

TEST(BerTree, DerRoundTrips) {
    const Bytes longOctets = [] {
        Bytes b = Hex("04 82 01 2C");
        // 82 01 2C announces 300 bytes, and the header itself takes four, hence 4 + 300.
        b.resize(4 + 300, 0x5A);
        return b;
    }();
    // The lengths are in shortest form, which the writer must reproduce. Sixty-four NULL elements
    // of two bytes make 128, the first length that needs 81. The last case sits exactly at the
    // depth limit.
    const Bytes cases[] = {
        Hex("30 00"),
        Hex("05 00"),
        Hex("30 0A 02 01 05 31 05 0C 03 61 62 63"),
        Hex("A0 07 30 05 A1 03 04 01 FF"),
        Hex("1F 21 02 AB CD"),                       // two-byte identifier, primitive
        Hex("3F 40 03 02 01 07"),                    // two-byte identifier, constructed
        Hex("30 81 80") + Repeat(Hex("05 00"), 64),  // long-form length of a SEQUENCE
        longOctets,
        Nested(KV_BER_MAX_DEPTH),
    };
    for (const Bytes& der : cases) {
        // Forty digits show the first 20 bytes, enough to recognise a case without printing the
        // long ones in full.
        SCOPED_TRACE(ToHex(der).substr(0, 40));
        uint32_t rc = 0;
        Tree t = Parse(der, &rc);
        ASSERT_EQ(KV_OK, rc);
        EXPECT_EQ(der, FlatTree(t.get()));
        Tree copy = Parse(FlatTree(t.get()));
        // The comparison returns 1 for equal trees, the opposite of the memcmp convention.
        EXPECT_EQ(1, KvBerTreeCompare(t.get(), copy.get()));
    }
}

TEST(BerTree, MalformedInputsFailCleanly) {
    struct Case {
        const char* name;
        Bytes der;
    } cases[] = {
        {"empty input", {}},
        {"identifier only", Hex("30")},
        {"content cut short", Hex("04 05 01 02")},
        {"trailing byte", Hex("30 00 00")},
        {"indefinite length", Hex("30 80 05 00 00 00")},
        {"long form for a short length", Hex("04 81 05 01 02 03 04 05")},
        {"leading zero length byte", Hex("04 84 00 00 00 02 AA BB")},
        {"long form zero length", Hex("04 81 00")},
        {"five length bytes", Hex("04 85 01 00 00 00 00")},
        {"reserved length byte", Hex("04 FF")},
        {"length bytes cut", Hex("04 82 01")},
        {"huge length", Hex("04 84 FF FF FF FF 00")},
        {"child runs past parent", Hex("30 03 04 05 01 02 03 04 05")},
        {"child cut inside parent", Hex("30 02 04 01")},
        {"parent shorter than child header", Hex("30 01 04 00")},
        {"two-byte identifier for a low tag", Hex("1F 05 00")},
        {"two-byte identifier cut", Hex("1F")},
        {"nesting beyond the cap", Nested(KV_BER_MAX_DEPTH + 1)},
        {"indefinite inside", Hex("30 04 30 80 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A marker address that is compared but not followed: a failed parse must leave the output
        // pointer as it was.
        BlkBerTreeTag* t = reinterpret_cast<BlkBerTreeTag*>(0x1);
        // The data() of an empty vector may be null, and a null input gets a different code (see
        // below). Pointing at a real byte makes this case test the zero length.
        const uint8_t none = 0;
        const uint8_t* data = c.der.empty() ? &none : c.der.data();
        const uint32_t rc = KvBerTreeDeflat(data, static_cast<int32_t>(c.der.size()), &t);
        EXPECT_EQ(KV_ERR_INVALID_DATA, rc);
        EXPECT_EQ(reinterpret_cast<BlkBerTreeTag*>(0x1), t);
    }
    // Bad arguments are told apart from bad data: null input or a negative size gives
    // INVALID_PARAM, and too much input gives INVALID_LENGTH.
    BlkBerTreeTag* t = nullptr;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerTreeDeflat(nullptr, 2, &t));
    // One byte over the limit. The expected code is about the length and not the content, so the
    // size has to be judged before the zeros are parsed.
    const Bytes huge(KV_BER_MAX_INPUT + 1, 0);
    EXPECT_EQ(KV_ERR_INVALID_LENGTH,
              KvBerTreeDeflat(huge.data(), static_cast<int32_t>(huge.size()), &t));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerTreeDeflat(Hex("30 00").data(), -1, &t));
}

TEST(BerHeader, ParseFillsHeaderFields) {
    BlkBerTag h{};
    // Two identifier bytes, two length bytes and 0x80 content bytes make 0x84 in all, so the bound
    // of 0x83 used further down is one byte short.
    const Bytes two = Hex("3F 21 81 80") + Bytes(0x80, 0);
    ASSERT_EQ(KV_OK, KvBerParse(two.data(), static_cast<uint32_t>(two.size()), &h));
    EXPECT_EQ(0x3F21, h.tag);
    EXPECT_EQ(0x80u, h.length);
    EXPECT_EQ(4, h.headerSize);
    EXPECT_EQ(1u, h.constructed);
    // The bound is the caller's length, not the buffer behind it.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvBerParse(two.data(), 0x83, &h));

    // The second identifier byte is taken whole.
    const Bytes high = Hex("1F 81 01 00");
    // With 0x1F81 as the tag, 01 is the length and 00 the single content byte, which gives a
    // header of three bytes.
    ASSERT_EQ(KV_OK, KvBerParse(high.data(), static_cast<uint32_t>(high.size()), &h));
    EXPECT_EQ(0x1F81, h.tag);
    EXPECT_EQ(1u, h.length);
    EXPECT_EQ(3, h.headerSize);
    EXPECT_EQ(high, DerRoundTrip(high));

    uint8_t out[2];
    EXPECT_EQ(2u, KvBerEncodeTag(0x1F81, out));
    EXPECT_EQ(0x1F, out[0]);
    EXPECT_EQ(0x81, out[1]);
    // 0x10030 is cut to 0x0030, which fits in one byte. A null buffer asks for the count alone.
    EXPECT_EQ(1u, KvBerEncodeTag(0x10030, nullptr));  // only the low 16 bits count
}

TEST(BerHeader, LengthEncodingIsShortest) {
    // The pairs lie on both sides of the points where the form grows: 127 and 128, 255 and 256,
    // 65535 and 65536. 16777216 is the first length that needs four bytes after the prefix.
    const struct {
        uint32_t length;
        const char* bytes;
    } cases[] = {
        {0, "00"},
        {127, "7F"},
        {128, "81 80"},
        {255, "81 FF"},
        {256, "82 01 00"},
        {65535, "82 FF FF"},
        {65536, "83 01 00 00"},
        {16777216, "84 01 00 00 00"},
        {0xFFFFFFFF, "84 FF FF FF FF"},
    };
    for (const auto& c : cases) {
        uint8_t out[5] = {};
        const Bytes want = Hex(c.bytes);
        // The size is asserted with and without a buffer before the comparison, which copies
        // want.size() bytes from out.
        ASSERT_EQ(want.size(), KvBerEncodeLen(c.length, nullptr));
        ASSERT_EQ(want.size(), KvBerEncodeLen(c.length, out));
        EXPECT_EQ(want, Bytes(out, out + want.size())) << c.length;
    }
}

TEST(BerTree, BuiltTreesStayConsistentInAnyOrder) {
    // Built top-down: the outer node is already a child when the inner one grows past the
    // one-byte length form, so every ancestor's header must follow.
    BlkBerTreeTag* root = nullptr;
    BlkBerTreeTag* mid = nullptr;
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x30, 0, nullptr, &root));
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x31, 0, nullptr, &mid));
    // The owner holds the root alone. The inner node comes under its care with the next call, and
    // the leaf once it is added to the inner node.
    Tree owner(root);
    ASSERT_EQ(KV_OK, KvBerTreeAddChild(root, mid));
    const Bytes payload(200, 0x11);
    BlkBerTreeTag* leaf = nullptr;
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x04, 200, payload.data(), &leaf));
    ASSERT_EQ(KV_OK, KvBerTreeAddChild(mid, leaf));
    const Bytes flat = FlatTree(root);
    // The leaf is 3 + 200 = 203 bytes (CB), so the middle node holds CB; with its own three-byte
    // header it is 206 (CE), which is the root's length. Each of the three needs the 81 form.
    EXPECT_EQ(Hex("30 81 CE 31 81 CB 04 81 C8"), Bytes(flat.begin(), flat.begin() + 9));
    EXPECT_EQ(flat, DerRoundTrip(flat));
    EXPECT_EQ(3u, root->headerSize);

    // A child cannot be added twice, to itself, to its own descendant, or under a primitive.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerTreeAddChild(root, leaf));
    // Refused on two grounds: the leaf's tag is primitive, and the middle node is its parent.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerTreeAddChild(leaf, mid));
    BlkBerTreeTag* lone = nullptr;
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x30, 0, nullptr, &lone));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerTreeAddChild(lone, lone));
    // The lone node was not attached to anything, so the owner above will not free it.
    KvBerTreeFree(lone);
    // The refused calls must not have touched links or lengths of the existing tree.
    EXPECT_EQ(flat, FlatTree(root));
}

TEST(BerTree, ConstructedNodeIgnoresOwnContent) {
    BlkBerTreeTag* node = nullptr;
    const Bytes junk = Hex("01 02 03");
    // Tag 0x30 has the constructed bit 0x20 set, so the content is made up of child nodes. There
    // are none, and the three bytes passed in do not appear.
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x30, 3, junk.data(), &node));
    Tree owner(node);
    EXPECT_EQ(Hex("30 00"), FlatTree(node));
}

TEST(BerTree, MergeAndChildren) {
    BlkBerTreeTag *a = nullptr, *b = nullptr, *c = nullptr, *seq = nullptr;
    // The vector made by Hex dies at the end of this statement, so the node must keep its own copy
    // of the 05 that is expected in the output below.
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x02, 1, Hex("05").data(), &a));
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x05, 0, nullptr, &b));
    // After the refusal both nodes must still be unattached, because the next merge uses them
    // again.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerTreeMerge(0x04, a, b, &seq));  // primitive tag
    ASSERT_EQ(KV_OK, KvBerTreeMerge(0x30, a, b, &seq));
    // From here the merged node owns the first two, and later the third. Nothing owns them before
    // the merge succeeds.
    Tree owner(seq);
    ASSERT_EQ(KV_OK, KvBerTreeNew(0x01, 1, Hex("FF").data(), &c));
    ASSERT_EQ(KV_OK, KvBerTreeAddChild(seq, c));
    // The children take 3 + 2 + 3 = 8 bytes, in the order in which they were added.
    EXPECT_EQ(Hex("30 08 02 01 05 05 00 01 01 FF"), FlatTree(seq));

    BlkBerTreeTag* kids[3] = {};
    // Room for two of three children: the call fills both slots, reports the full count of 3 and
    // leaves the third slot null.
    uint32_t count = 2;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvBerTreeGetChildren(seq, kids, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(a, kids[0]);
    EXPECT_EQ(b, kids[1]);
    EXPECT_EQ(nullptr, kids[2]);
    // Without an array the call just counts, so a capacity of 0 is no error.
    count = 0;
    EXPECT_EQ(KV_OK, KvBerTreeGetChildren(seq, nullptr, &count));
    EXPECT_EQ(3u, count);

    BlkBerTreeTag** all = nullptr;
    ASSERT_EQ(KV_OK, KvBerTreeGetChildrenEx(seq, &all, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(c, all[2]);
    // The array is the caller's to free, while the nodes in it stay with the tree. KvMemFree takes
    // the address of a void pointer, so the typed pointer is copied into one first.
    void* p = all;
    KvMemFree(&p);
    // A node without children gives success with a null array, so there is nothing to free
    // afterwards.
    ASSERT_EQ(KV_OK, KvBerTreeGetChildrenEx(c, &all, &count));
    EXPECT_EQ(nullptr, all);
    EXPECT_EQ(0u, count);
}

TEST(BerTree, FlatShortBufferKeepsLength) {
    Tree t = Parse(Hex("30 03 02 01 07"));
    uint8_t out[4];
    // The element takes five bytes. On this failure KvBerTreeFlat leaves len at the capacity
    // passed in, unlike KvBerCopySTRING, which reports the size needed; callers get the size
    // through a null buffer.
    uint32_t len = 4;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvBerTreeFlat(t.get(), out, &len));
    EXPECT_EQ(4u, len);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerTreeFlat(nullptr, nullptr, &len));
}

TEST(BerTree, CompareFindsDeepDifferencesAndShape) {
    const Bytes base = Hex("30 0C 31 0A 30 08 04 02 AA BB 04 02 CC DD");
    Tree a = Parse(base);
    Tree same = Parse(base);
    Tree deep = Parse(Hex("30 0C 31 0A 30 08 04 02 AA BB 04 02 CC DE"));
    // Same bytes in document order, different shape: the second OCTET STRING moves up.
    Tree shape = Parse(Hex("30 0C 31 06 30 04 04 02 AA BB 04 02 CC DD"));
    ASSERT_TRUE(a && same && deep && shape);
    EXPECT_EQ(1, KvBerTreeCompare(a.get(), same.get()));
    EXPECT_EQ(0, KvBerTreeCompare(a.get(), deep.get()));
    EXPECT_EQ(0, KvBerTreeCompare(a.get(), shape.get()));
    EXPECT_EQ(0, KvBerTreeCompare(a.get(), nullptr));
    // A subtree compares on its own, ignoring its siblings.
    EXPECT_EQ(1, KvBerTreeCompare(a->child->child->child, deep->child->child->child));
}

TEST(BerElement, NewCopiesContent) {
    BlkBerTag* e = nullptr;
    Bytes der = Hex("04 03 01 02 03");
    ASSERT_EQ(KV_OK, KvBerNew(der.data(), static_cast<int32_t>(der.size()), &e));
    // Changing the source afterwards shows that the element holds its own copy: content[0] must
    // still be 01.
    der[2] = 0xEE;
    EXPECT_EQ(3u, e->length);
    EXPECT_EQ(0x01, e->content[0]);
    EXPECT_EQ(2, e->headerSize);
    KvBerFree(e);
    ASSERT_EQ(KV_OK, KvBerNew(nullptr, 0, &e));
    EXPECT_EQ(0u, e->length);
    KvBerFree(e);
    e = nullptr;
    // The element announces five content bytes but has one. The pointer is cleared first because
    // the earlier element has been freed.
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvBerNew(Hex("04 05 01").data(), 3, &e));
    EXPECT_EQ(nullptr, e);
}

TEST(BerValue, IntegerTable) {
    // Content is read as two's complement: 80 alone is -128, while 00 80 is 128. Five content
    // bytes are refused with 0xFFFFFFFF, and refused cases expect the 12345 that v started with.
    const struct {
        const char* der;
        uint32_t rc;
        int32_t value;
    } cases[] = {
        {"02 00", KV_OK, 0},
        {"02 01 7F", KV_OK, 127},
        {"02 01 80", KV_OK, -128},
        {"02 01 FF", KV_OK, -1},
        {"02 02 00 80", KV_OK, 128},
        {"02 04 FF FF FF FE", KV_OK, -2},
        {"02 04 7F FF FF FF", KV_OK, 0x7FFFFFFF},
        {"02 05 00 FF FF FF FF", 0xFFFFFFFF, 12345},
        {"04 01 01", KV_ERR_INVALID_DATA, 12345},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.der);
        Tree t = Parse(Hex(c.der));
        ASSERT_TRUE(t);
        int32_t v = 12345;
        EXPECT_EQ(c.rc, KvBerGetInteger(t.get(), &v));
        EXPECT_EQ(c.value, v);
    }
}

TEST(BerValue, StringConversionTable) {
    const struct {
        const char* name;
        const char* der;
        // In the cases 0 and 1 give UTF-8, 2 gives UTF-16 and 4 gives UTF-32.
        uint32_t form;
        uint32_t rc;
        // Wide output is little-endian although BMP and Universal input is big-endian: 00 41
        // becomes 41 00. U+20000 needs a surrogate pair, D840 DC00, written as 40 D8 00 DC. The
        // terminator is one unit of the output form, so 1, 2 or 4 bytes.
        const char* text;  // expected output including the terminator
    } cases[] = {
        {"BMP to UTF-16", "1E 04 00 41 00 42", 2, KV_OK, "41 00 42 00 00 00"},
        {"BMP to UTF-8", "1E 04 00 41 00 42", 0, KV_OK, "41 42 00"},
        {"BMP odd length", "1E 03 00 41 00", 0, KV_ERR_INVALID_DATA, ""},
        {"empty PrintableString", "13 00", 1, KV_OK, "00"},
        {"empty BMP to UTF-32", "1E 00", 4, KV_OK, "00 00 00 00"},
        {"UTF-8 Chinese to UTF-16", "0C 06 E4 B8 AD E6 96 87", 2, KV_OK, "2D 4E 87 65 00 00"},
        {"UTF-8 Chinese to UTF-32", "0C 03 E4 B8 AD", 4, KV_OK, "2D 4E 00 00 00 00 00 00"},
        {"Universal beyond BMP to UTF-16", "1C 04 00 02 00 00", 2, KV_OK, "40 D8 00 DC 00 00"},
        {"Universal beyond BMP to UTF-8", "1C 04 00 02 00 00", 1, KV_OK, "F0 A0 80 80 00"},
        {"Universal length not a multiple of 4", "1C 03 00 00 41", 1, KV_ERR_INVALID_DATA, ""},
        {"Universal beyond Unicode", "1C 04 00 11 00 00", 4, KV_ERR_INVALID_DATA, ""},
        {"BMP surrogate", "1E 02 D8 00", 2, KV_ERR_INVALID_DATA, ""},
        {"T61 byte is its code point", "14 01 E9", 0, KV_OK, "C3 A9 00"},
        {"IA5 to UTF-32", "16 01 7A", 4, KV_OK, "7A 00 00 00 00 00 00 00"},
        {"UTCTime", "17 03 32 34 5A", 0, KV_OK, "32 34 5A 00"},
        {"five-byte UTF-8", "0C 05 F8 88 80 80 80", 0, KV_ERR_INVALID_DATA, ""},
        {"overlong UTF-8", "0C 02 C0 80", 0, KV_ERR_INVALID_DATA, ""},
        {"cut UTF-8", "0C 02 E4 B8", 0, KV_ERR_INVALID_DATA, ""},
        {"UTF-8 surrogate", "0C 03 ED A0 80", 2, KV_ERR_INVALID_DATA, ""},
        {"OCTET STRING is no text", "04 01 41", 0, KV_ERR_INVALID_DATA, ""},
        {"GeneralString is refused", "1B 01 41", 0, KV_ERR_INVALID_DATA, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t = Parse(Hex(c.der));
        ASSERT_TRUE(t);
        uint32_t len = 0;
        // Asking for the size must already detect bad content, since the refused cases go no
        // further than this call.
        const uint32_t rc = KvBerCopySTRING(t.get(), c.form, nullptr, &len);
        EXPECT_EQ(c.rc, rc);
        if (rc != KV_OK) {
            continue;
        }
        const Bytes want = Hex(c.text);
        ASSERT_EQ(want.size(), len);
        // Four spare bytes of 0xEE behind the expected end reveal a write past it.
        Bytes out(len + 4, 0xEE);
        // One byte too few: the call must report the full size in small and leave the buffer
        // untouched, as the check of out[0] shows.
        uint32_t small = len - 1;
        EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvBerCopySTRING(t.get(), c.form, out.data(), &small));
        EXPECT_EQ(len, small);
        EXPECT_EQ(0xEE, out[0]);
        // The capacity is larger than needed, so the returned value must be the length written and
        // not the room offered.
        uint32_t cap = static_cast<uint32_t>(out.size());
        ASSERT_EQ(KV_OK, KvBerCopySTRING(t.get(), c.form, out.data(), &cap));
        EXPECT_EQ(len, cap);
        EXPECT_EQ(want, Bytes(out.begin(), out.begin() + len));
        EXPECT_EQ(0xEE, out[len]);
    }
    uint32_t len = 0;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvBerCopySTRING(nullptr, 0, nullptr, &len));
}

}  // namespace
