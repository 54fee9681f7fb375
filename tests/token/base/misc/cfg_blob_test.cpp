// Item lists of the configuration formats: finding, making, replacing and removing items,
// lists whose last item runs past their end, and id references.

#include <gtest/gtest.h>

#include <string>

#include "EncTestUtil.h"
#include "platform/base/KvMem.h"
#include "base/misc/KvCfgBlob.h"

namespace {

// Records 1 ("AB") and 2 ("CDE").
const Bytes kRecords = Hex("01000000 02000000 4142 02000000 03000000 434445");
// Columns 0 ("x") and 2 ("yz").
const Bytes kColumns = Hex("00 01000000 78 02 02000000 797A");

// Copies a returned block and frees it, so the caller's pointer must not be used afterwards. A
// null block gives an empty list and its size is ignored.
Bytes Take(uint8_t* block, uint32_t size) {
    Bytes b(block, block + (block != nullptr ? size : 0));
    // KvMemFree wants the address of a void pointer, hence the local copy.
    void* p = block;
    KvMemFree(&p);
    return b;
}

TEST(CfgBlob, FindSkipsToTheItem) {
    const uint8_t* item =
        KvCfgFindRecord(kRecords.data(), static_cast<uint32_t>(kRecords.size()), 2);
    ASSERT_NE(item, nullptr);
    // A record is a 4-byte id, a 4-byte length (both low byte first) and the value: 4 + 4 + 2 = 10
    // bytes come before record 2.
    EXPECT_EQ(item - kRecords.data(), 10);
    EXPECT_EQ(KvCfgFindRecord(kRecords.data(), static_cast<uint32_t>(kRecords.size()), 3), nullptr);
    item = KvCfgFindColumn(kColumns.data(), static_cast<uint32_t>(kColumns.size()), 2);
    ASSERT_NE(item, nullptr);
    // A column has an id of one byte only, so the first one takes 1 + 4 + 1 = 6 bytes.
    EXPECT_EQ(item - kColumns.data(), 6);
    // A header cut short, and an item whose length runs past the list, end the search.
    EXPECT_EQ(KvCfgFindRecord(kRecords.data(), 7, 1), nullptr);
    // The id matches, but the length 0x7FFFFFFF has a single byte behind it, so the item must not
    // be returned.
    const Bytes overlong = Hex("01000000 FFFFFF7F 41");
    EXPECT_EQ(KvCfgFindRecord(overlong.data(), static_cast<uint32_t>(overlong.size()), 1), nullptr);
    EXPECT_EQ(KvCfgFindRecord(nullptr, 100, 1), nullptr);
}

// A null value removes the item, while a value of length 0 keeps it with nothing inside. A
// replaced item stays in its place and a new one goes to the end.
TEST(CfgBlob, ReplaceAppendsReplacesAndRemoves) {
    struct ReplaceCase {
        const char* name;
        uint32_t id;
        Bytes value;
        bool remove;
        Bytes expected;
    };
    // Removing an id that is not there still gives a new block, a plain copy of the list, which
    // has to be freed like the others.
    const ReplaceCase cases[] = {
        {"append id 3", 3, Hex("EEFF"), false, kRecords + Hex("03000000 02000000 EEFF")},
        {"replace id 1", 1, Hex("99"), false, Hex("01000000 01000000 99 02000000 03000000 434445")},
        {"replace id 2 with nothing", 2, Bytes(), false,
         Hex("01000000 02000000 4142 02000000 00000000")},
        {"remove id 1", 1, Bytes(), true, Hex("02000000 03000000 434445")},
        {"remove a missing id", 7, Bytes(), true, kRecords},
    };
    for (const ReplaceCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        uint8_t* out = nullptr;
        static const uint8_t kEmpty = 0;
        // An empty vector may hand out a null pointer, which would turn "replace with nothing"
        // into a removal. kEmpty supplies an address that is never read for its value.
        const uint8_t* value = rc.remove ? nullptr : (rc.value.empty() ? &kEmpty : rc.value.data());
        const uint32_t n =
            KvCfgReplaceRecord(kRecords.data(), static_cast<uint32_t>(kRecords.size()), rc.id,
                               value, static_cast<uint32_t>(rc.value.size()), &out);
        EXPECT_EQ(Take(out, n), rc.expected);
        EXPECT_EQ(n, rc.expected.size());
    }
    uint8_t* out = nullptr;
    // Removing from a missing list gives size 0 and no block.
    EXPECT_EQ(KvCfgReplaceRecord(nullptr, 0, 1, nullptr, 0, &out), 0u);
    EXPECT_EQ(out, nullptr);
    // The only column removed leaves an empty list: nothing is allocated.
    const Bytes one = Hex("05 01000000 41");
    EXPECT_EQ(
        KvCfgReplaceColumn(one.data(), static_cast<uint32_t>(one.size()), 5, nullptr, 0, &out), 0u);
    EXPECT_EQ(out, nullptr);
    // The new value is one byte longer than the old, so the column behind it has to move from
    // offset 6 to 7 unchanged.
    const uint32_t n = KvCfgReplaceColumn(kColumns.data(), static_cast<uint32_t>(kColumns.size()),
                                          0, Hex("7171").data(), 2, &out);
    EXPECT_EQ(Take(out, n), Hex("00 02000000 7171 02 02000000 797A"));
}

TEST(CfgBlob, BrokenListsAreNotRewritten) {
    // Appended after bytes that claim more than is there, a new record would be swallowed by
    // them and never found again.
    const Bytes cases[] = {Hex("01000000 01000000 41 09000000 FF000000 00"),
                           Hex("01000000 01000000 41 0900")};
    // The first list ends in a record that claims 255 bytes and has one; the second ends two bytes
    // into a header. Their sizes, 18 and 11, tell the traces apart.
    for (const Bytes& list : cases) {
        SCOPED_TRACE(list.size());
        uint8_t* out = nullptr;
        // Id 9 is also the id of the broken record in the first list, so neither replacing it nor
        // appending a second one is allowed.
        EXPECT_EQ(KvCfgReplaceRecord(list.data(), static_cast<uint32_t>(list.size()), 9,
                                     Hex("42").data(), 1, &out),
                  0u);
        EXPECT_EQ(out, nullptr);
        // The whole item before the broken bytes is still found.
        EXPECT_EQ(KvCfgFindRecord(list.data(), static_cast<uint32_t>(list.size()), 1), list.data());
    }
}

TEST(CfgBlob, MakeItem) {
    uint8_t* item = nullptr;
    const uint32_t n = KvCfgMakeColumnItem(3, Hex("AABB").data(), 2, &item);
    // 1 byte of id, 4 of length and 2 of value.
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(Take(item, n), Hex("03 02000000 AABB"));
    // Without a value only the size is worked out: 4 + 4 + 4 = 12. The pointer still held the
    // block freed by Take, so the null below is written by the call.
    EXPECT_EQ(KvCfgMakeRecordItem(1, nullptr, 4, &item), 12u);
    EXPECT_EQ(item, nullptr);
}

TEST(CfgBlob, ParseRef) {
    struct RefCase {
        const char* text;
        uint32_t capacity;
        uint32_t expected;
        const char* name;
    };
    // The capacity counts the characters of the name without its terminator: ten digits fit 10 and
    // are refused, not shortened, at 9. An empty name is allowed, but a missing bracket or a
    // further "$" or "(" inside is not.
    const RefCase cases[] = {
        {"$(0123456789)", 10, KV_OK, "0123456789"},
        {"$(0123456789)", 9, KV_ERR_INVALID_PARAM, ""},
        {"$()", 4, KV_OK, ""},
        {"$(abc", 8, KV_ERR_INVALID_PARAM, ""},
        {"$(a$b)", 8, KV_ERR_INVALID_PARAM, ""},
        {"$(a(b)", 8, KV_ERR_INVALID_PARAM, ""},
        {"(abc)", 8, KV_ERR_INVALID_PARAM, ""},
        {"$", 8, KV_ERR_INVALID_PARAM, ""},
    };
    for (const RefCase& rc : cases) {
        SCOPED_TRACE(rc.text);
        // Starts zeroed, and each refused text must leave it an empty string.
        char name[16] = {};
        EXPECT_EQ(KvCfgParseRef(rc.text, name, rc.capacity), rc.expected);
        EXPECT_STREQ(name, rc.name);
    }
    const char text[] = "a=b";
    EXPECT_EQ(KvStrFindChar(text, '='), text + 1);
    // Unlike strchr, the search does not find the terminating zero.
    EXPECT_EQ(KvStrFindChar(text, '\0'), nullptr);
    EXPECT_EQ(KvStrFindChar(text, 'z'), nullptr);
}

}  // namespace
