/*
 * Builds configuration tables byte by byte and checks how they are parsed, read by type and
 * language, and expanded where one text refers to another value. TableBuilder collects records,
 * Open hands the bytes to KvCfgInit, and the returned CfgPtr releases the handle when the test
 * ends. The getters then run on that handle, whose selected language is state that later text
 * reads depend on. Many checks plant a known value in an output first, so that a failed call that
 * writes to it is noticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/config/KvCfgUse.h"

namespace {

// Appends the low byte first, so 9 becomes 09 00 00 00.
std::string Le32(uint32_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>(v >> (8 * i) & 0xFF);
    }
    return s;
}

// One language entry of a text value.
std::string Entry(uint8_t column, const std::string& text) {
    // An entry is a column byte, a 4-byte length that counts the NUL, then the text and its NUL.
    // Entry(0, "a") is 00 02 00 00 00 61 00.
    return std::string(1, static_cast<char>(column)) + Le32(text.size() + 1) + text +
           std::string(1, '\0');
}

// Builds tables in the binary record format.
class TableBuilder {
public:
    // Writes id, value length and value without checking that they fit together, which lets the
    // tests make broken records. U1(0x020001, 7) gives the nine bytes 01 00 02 00 01 00 00 00 07.
    // In an id, bits 16 to 19 carry the type (0 byte string, 1 text, 2, 3 and 4 numbers of 8, 16
    // and 32 bits), bits 20 to 23 the group and the low 12 bits the index.
    TableBuilder& Raw(uint32_t id, const std::string& value) {
        bytes_ += Le32(id) + Le32(value.size()) + value;
        return *this;
    }
    TableBuilder& U1(uint32_t id, uint8_t v) {
        return Raw(id, std::string(1, static_cast<char>(v)));
    }
    // Keeps the two low bytes, so 0x1234 is stored as 34 12.
    TableBuilder& U2(uint32_t id, uint16_t v) { return Raw(id, Le32(v).substr(0, 2)); }
    TableBuilder& U4(uint32_t id, uint32_t v) { return Raw(id, Le32(v)); }
    // Stored in the table's column order: Simplified Chinese, English, Traditional Chinese.
    TableBuilder& Text(uint32_t id, const std::string& en, const std::string& zh,
                       const std::string& tw) {
        // Each entry names its own column, so a reader has to go by that byte and not by position:
        // English is written second here but is read as column 0.
        return Raw(id, Entry(KV_CFG_LANG_ZH_CN, zh) + Entry(KV_CFG_LANG_EN, en) +
                           Entry(KV_CFG_LANG_ZH_TW, tw));
    }
    TableBuilder& Text(uint32_t id, const std::string& all) { return Text(id, all, all, all); }
    // Adds bytes as they are, either whole records from another builder or fragments.
    TableBuilder& Append(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    // The reference lives only as long as the builder. With a temporary builder the bytes must be
    // copied within the same statement, as the tests do by storing a std::string.
    const std::string& Bytes() const { return bytes_; }

private:
    // Records back to back, with no header, count or end mark.
    std::string bytes_;
};

// Makes unique_ptr hand the handle to KvCfgRelease instead of deleting it.
struct CfgRelease {
    void operator()(BlkCfgTag* h) const { KvCfgRelease(h); }
};
using CfgPtr = std::unique_ptr<BlkCfgTag, CfgRelease>;

const uint8_t* Data(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Callers pass temporary builders, whose bytes are gone once the statement ends, so a handle must
// not keep pointers into the table it was opened from. A failure is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value.
CfgPtr Open(const TableBuilder& b) {
    BlkCfgTag* h = nullptr;
    EXPECT_EQ(KV_OK, KvCfgInit(Data(b.Bytes()), b.Bytes().size(), &h));
    return CfgPtr(h);
}

// Reads a text through the size query and a second call, as callers do.
std::string GetString(const BlkCfgTag* h, uint32_t id, uint32_t* rc) {
    uint32_t len = 0;
    *rc = KvCfgGetString(h, id, nullptr, &len);
    if (*rc != KV_OK) {
        return "";
    }
    // The reported size includes the NUL, so the buffer needs no extra byte and can be read as a C
    // string.
    std::vector<char> buf(len);
    *rc = KvCfgGetString(h, id, buf.data(), &len);
    // The size query and the real read must agree on the length.
    EXPECT_EQ(buf.size(), len);
    return *rc == KV_OK ? std::string(buf.data()) : "";
}

// For reads that should succeed: an error code fails the test and prints the id in hex.
std::string GetString(const BlkCfgTag* h, uint32_t id) {
    uint32_t rc = 0;
    std::string s = GetString(h, id, &rc);
    EXPECT_EQ(KV_OK, rc) << std::hex << id;
    return s;
}

TEST(CfgParse, WellFormedAndMalformedTables) {
    const std::string good = TableBuilder().U1(0x020001, 7).Bytes();
    struct Case {
        const char* name;
        std::string table;
        uint32_t rc;
    };
    // A cell is found by group and index alone, so 0x020005 and 0x000005 collide while 0x120005,
    // in group 1, does not. Lengths near 2^32 catch checks that add in 32 bits: 0xFFFFFFF8 plus
    // the 8-byte record header wraps to 0, and 0xFFFFFFFC plus the 5-byte entry header wraps to 1.
    // Eight zero bytes at the end look like a record with an empty value, which is refused in last
    // place. Literals with embedded NULs need their explicit size of 7.
    const Case cases[] = {
        {"empty table", "", KV_OK},
        {"one number", good, KV_OK},
        {"empty value as the last record", TableBuilder().Raw(0x000003, "").Bytes(),
         KV_ERR_INVALID_DATA},
        {"empty value followed by a record", TableBuilder().Raw(0x000003, "").Append(good).Bytes(),
         KV_OK},
        {"text without entries followed by a record",
         TableBuilder().Raw(0x010003, "").Append(good).Bytes(), KV_OK},
        {"value longer than the table", Le32(0x000003) + Le32(5) + "ab", KV_ERR_INVALID_DATA},
        {"value length near 2^32", Le32(0x000003) + Le32(0xFFFFFFF8) + "abcd", KV_ERR_INVALID_DATA},
        {"three stray bytes at the end", good + "\x01\x02\x03", KV_ERR_INVALID_DATA},
        {"eight stray bytes at the end", good + std::string(8, '\0'), KV_ERR_INVALID_DATA},
        {"same group and index, other type",
         TableBuilder().U1(0x020005, 1).Raw(0x000005, "x").Bytes(), KV_ERR_INVALID_DATA},
        {"same id twice", TableBuilder().U4(0x040005, 1).U4(0x040005, 1).Bytes(),
         KV_ERR_INVALID_DATA},
        {"same index in two groups", TableBuilder().U1(0x020005, 1).U1(0x120005, 1).Bytes(), KV_OK},
        {"same text column twice",
         TableBuilder().Raw(0x010002, Entry(0, "a") + Entry(0, "b")).Bytes(), KV_ERR_INVALID_DATA},
        {"group 8", TableBuilder().U1(0x820001, 1).Bytes(), KV_ERR_INVALID_DATA},
        {"column 64", TableBuilder().Raw(0x010002, Entry(64, "a")).Bytes(), KV_ERR_INVALID_DATA},
        {"column 63", TableBuilder().Raw(0x010002, Entry(63, "a")).Bytes(), KV_OK},
        {"text entry longer than its value",
         TableBuilder().Raw(0x010002, std::string("\0\x09\0\0\0ab", 7)).Bytes(),
         KV_ERR_INVALID_DATA},
        {"text entry length near 2^32",
         TableBuilder()
             .Raw(0x010002, std::string("\0\xFC\xFF\xFF\xFF"
                                        "ab",
                                        7))
             .Bytes(),
         KV_ERR_INVALID_DATA},
        {"stray bytes after the text entries",
         TableBuilder().Raw(0x010002, Entry(0, "a") + "\x01\x02").Bytes(), KV_ERR_INVALID_DATA},
        {"bare entry header after the text entries",
         TableBuilder().Raw(0x010002, Entry(0, "a") + std::string(5, '\0')).Bytes(),
         KV_ERR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a non-null value so that a failed call has to clear the handle itself to
        // meet the check below.
        BlkCfgTag* h = reinterpret_cast<BlkCfgTag*>(0x1);
        // The empty table gets a pointer to a valid record with size 0, so only the size can make
        // it empty.
        const uint8_t* data = c.table.empty() ? Data(good) : Data(c.table);
        EXPECT_EQ(c.rc, KvCfgInit(data, c.table.size(), &h));
        EXPECT_EQ(c.rc == KV_OK, h != nullptr);
        // Runs for refused tables as well, where the handle is null.
        KvCfgRelease(h);
    }
}

TEST(CfgParse, NullArguments) {
    const std::string t = TableBuilder().U1(0x020001, 7).Bytes();
    // The planted value shows that refusing null data also resets the handle.
    BlkCfgTag* h = reinterpret_cast<BlkCfgTag*>(0x1);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgInit(nullptr, 9, &h));
    EXPECT_EQ(nullptr, h);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgInit(Data(t), t.size(), nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgInitTable(nullptr, &h));
    EXPECT_EQ(KV_OK, KvCfgRelease(nullptr));
}

TEST(CfgParse, UnusedIdBitsAreIgnored) {
    // This id differs from 0x010002 in the top byte and in bits 12 to 15. Those bits are ignored
    // both when a record is stored and when it is looked up, as the second read with other values
    // there shows.
    const std::string t = TableBuilder().Text(0xAB01F002, "stored").Bytes();
    CfgPtr h = Open(TableBuilder().Append(t));
    EXPECT_EQ("stored", GetString(h.get(), 0x010002));
    EXPECT_EQ("stored", GetString(h.get(), 0x5501A002));
}

TEST(CfgParse, InitTableTakesTheBigEndianLength) {
    const std::string records = TableBuilder().U1(0x020001, 7).Bytes();
    // The prefix for this 9-byte record is 00 00 00 09, high byte first, unlike the lengths inside
    // the records. Read the other way round it would claim far more bytes than the table has.
    const uint32_t n = records.size();
    // Bytes past the stated length are not part of the table.
    const std::string table =
        std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + records + "junk";
    BlkCfgTag* h = nullptr;
    ASSERT_EQ(KV_OK, KvCfgInitTable(Data(table), &h));
    CfgPtr owner(h);
    uint8_t v = 0;
    EXPECT_EQ(KV_OK, KvCfgGetU1(h, 0x020001, &v));
    EXPECT_EQ(7, v);
}

// The indexes all differ because the records share group 0, whatever their types. The last two
// records have a width that does not match their type; parsing accepts them, and the number
// getters are expected to refuse them.
TableBuilder GetterFixture() {
    TableBuilder b;
    b.U1(0x020010, 8)
        .U2(0x03000A, 0x1234)
        .U4(0x040003, 0xF0F0F0)
        .Text(0x010002, "USBKey-en", "USBKey-zh", "USBKey-tw")
        .Raw(0x000012, "pelox947")
        .Raw(0x020020, "\x01\x02")  // an 8-bit number stored with two bytes
        .Raw(0x040021, "\x01\x02\x03\x04\x05");
    return b;
}

TEST(CfgGetters, NumbersByType) {
    CfgPtr h = Open(GetterFixture());
    enum Getter { kU1, kU2, kU4 };
    struct Case {
        Getter getter;
        uint32_t id;
        uint32_t rc;
        uint32_t value;
    };
    // The 32-bit getter takes any number type and widens it, while the other two take only their
    // own. An id of an unsuitable type gives KV_ERR_INVALID_PARAM. A suitable id whose cell holds
    // another type gives KV_ERR_INVALID_DATA: 0x020002 leads to group 0, index 2, where a text is
    // stored. An empty cell gives KV_ERR_NOT_FOUND.
    const Case cases[] = {
        {kU1, 0x020010, KV_OK, 8},
        {kU4, 0x020010, KV_OK, 8},
        {kU2, 0x020010, KV_ERR_INVALID_PARAM, 0},
        {kU2, 0x03000A, KV_OK, 0x1234},
        {kU4, 0x03000A, KV_OK, 0x1234},
        {kU1, 0x03000A, KV_ERR_INVALID_PARAM, 0},
        {kU4, 0x040003, KV_OK, 0xF0F0F0},
        {kU1, 0x040003, KV_ERR_INVALID_PARAM, 0},
        {kU2, 0x040003, KV_ERR_INVALID_PARAM, 0},
        {kU4, 0x010002, KV_ERR_INVALID_PARAM, 0},  // a text id
        {kU4, 0x000012, KV_ERR_INVALID_PARAM, 0},  // a byte-string id
        {kU4, 0x020002, KV_ERR_INVALID_DATA, 0},   // finds the text's cell
        {kU4, 0x040010, KV_ERR_INVALID_DATA, 0},   // finds the 8-bit cell
        {kU4, 0x020099, KV_ERR_NOT_FOUND, 0},
        {kU1, 0x120010, KV_ERR_NOT_FOUND, 0},     // another group
        {kU4, 0x820010, KV_ERR_NOT_FOUND, 0},     // groups above 7 hold nothing
        {kU1, 0x020020, KV_ERR_INVALID_DATA, 0},  // stored width differs from the type
        {kU4, 0x040021, KV_ERR_INVALID_DATA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id << " getter " << c.getter);
        // A failed getter must leave this pattern in the output.
        const uint32_t untouched = 0xA5A5A5A5;
        uint32_t got = untouched;
        uint32_t rc = 0;
        if (c.getter == kU4) {
            rc = KvCfgGetU4(h.get(), c.id, &got);
        } else if (c.getter == kU2) {
            uint16_t v = 0xA5A5;
            rc = KvCfgGetU2(h.get(), c.id, &v);
            // On failure an unchanged 16-bit output is translated to the 32-bit pattern, and a
            // changed one to 0, which then fails the common comparison below. The 8-bit branch
            // does the same.
            got = rc == KV_OK ? v : (v == 0xA5A5 ? untouched : 0);
        } else {
            uint8_t v = 0xA5;
            rc = KvCfgGetU1(h.get(), c.id, &v);
            got = rc == KV_OK ? v : (v == 0xA5 ? untouched : 0);
        }
        EXPECT_EQ(c.rc, rc);
        EXPECT_EQ(c.rc == KV_OK ? c.value : untouched, got);
    }
}

TEST(CfgGetters, NullArguments) {
    CfgPtr h = Open(GetterFixture());
    uint32_t u4 = 0;
    uint16_t u2 = 0;
    uint8_t u1 = 0;
    uint32_t len = 16;
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetU4(nullptr, 0x020010, &u4));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetU4(h.get(), 0x020010, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetU2(nullptr, 0x03000A, &u2));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetU1(nullptr, 0x020010, &u1));
    // A null buffer is allowed as a size query, so the null handle is what gets refused here, and
    // the null length in the next call.
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetValue(nullptr, 0x000012, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetValue(h.get(), 0x000012, nullptr, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetString(nullptr, 0x010002, nullptr, &len));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgGetString(h.get(), 0x010002, nullptr, nullptr));
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvCfgSetLangId(nullptr, 1));
}

// A null destination asks for the size; a buffer one byte short gets nothing but the size and
// KV_ERR_BUFFER_TOO_SMALL; a buffer of the exact size gets the value.
void ExpectOutputBufferConvention(const std::function<uint32_t(char*, uint32_t*)>& get,
                                  const std::string& value) {
    uint32_t len = 0;
    EXPECT_EQ(KV_OK, get(nullptr, &len));
    EXPECT_EQ(value.size(), len);
    std::vector<char> buf(value.size(), 'z');
    // The value must not be empty, or this length would wrap around to the largest 32-bit number.
    // It must not begin with 'z' either, as that letter marks the buffer as unwritten.
    len = value.size() - 1;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, get(buf.data(), &len));
    EXPECT_EQ(value.size(), len);
    EXPECT_EQ('z', buf[0]);
    len = value.size();
    EXPECT_EQ(KV_OK, get(buf.data(), &len));
    EXPECT_EQ(value.size(), len);
    // Built with an explicit size so that a trailing NUL in the value is compared as well.
    EXPECT_EQ(value, std::string(buf.data(), buf.size()));
}

TEST(CfgGetValue, FollowsTheOutputBufferConvention) {
    CfgPtr h = Open(GetterFixture());
    ExpectOutputBufferConvention(
        [&](char* out, uint32_t* len) { return KvCfgGetValue(h.get(), 0x000012, out, len); },
        "pelox947");

    // A text's raw value is the handle's column with its NUL.
    uint8_t buf[16];
    uint32_t len = sizeof buf;
    EXPECT_EQ(KV_OK, KvCfgGetValue(h.get(), 0x010002, buf, &len));
    // Nine characters and the NUL.
    EXPECT_EQ(10u, len);
    EXPECT_STREQ("USBKey-zh", reinterpret_cast<char*>(buf));

    // A number id over the text's cell reaches column 0: the bytes arrive, then the type fails.
    std::memset(buf, 0, sizeof buf);
    // The previous read lowered the length to 10, so the full capacity is restored. The buffer was
    // cleared so that the text found below can only come from the next call.
    len = sizeof buf;
    EXPECT_EQ(KV_ERR_INVALID_DATA, KvCfgGetValue(h.get(), 0x020002, buf, &len));
    EXPECT_EQ(10u, len);
    EXPECT_STREQ("USBKey-en", reinterpret_cast<char*>(buf));
}

TEST(CfgLanguage, ColumnsFollowTheLanguageId) {
    const struct {
        uint32_t langId;
        uint8_t column;
    } map[] = {{0, 1}, {1, 0}, {2, 2}, {3, 0}, {0xFFFFFFFF, 0}};
    for (const auto& m : map) {
        // 0xFF is not an expected column, so a call that reported success without writing would be
        // noticed.
        uint8_t column = 0xFF;
        EXPECT_EQ(KV_OK, KvLang2CfgLang(m.langId, &column));
        EXPECT_EQ(m.column, column) << m.langId;
    }
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvLang2CfgLang(0, nullptr));

    CfgPtr h = Open(GetterFixture());
    EXPECT_EQ("USBKey-zh", GetString(h.get(), 0x010002));  // a new handle reads column 1
    const struct {
        uint32_t langId;
        const char* text;
    } reads[] = {{1, "USBKey-en"}, {2, "USBKey-tw"}, {0, "USBKey-zh"}, {9, "USBKey-en"}};
    // A new handle already reads column 1, so the list starts with another language, and each step
    // changes the expected text. The unknown id 9 falls back to column 0, English.
    for (const auto& r : reads) {
        EXPECT_EQ(KV_OK, KvCfgSetLangId(h.get(), r.langId));
        EXPECT_EQ(r.text, GetString(h.get(), 0x010002));
    }
}

TEST(CfgGetString, FollowsTheOutputBufferConvention) {
    CfgPtr h = Open(GetterFixture());
    ExpectOutputBufferConvention(
        [&](char* out, uint32_t* len) { return KvCfgGetString(h.get(), 0x010002, out, len); },
        std::string("USBKey-zh", 10));

    // Errors leave the caller's buffer and length as they were.
    const struct {
        uint32_t id;
        uint32_t rc;
    } errors[] = {
        {0x010099, KV_ERR_NOT_FOUND},
        {0x810002, KV_ERR_NOT_FOUND},
        {0x020010, KV_ERR_INVALID_PARAM},  // not a text id
        {0x000012, KV_ERR_INVALID_PARAM},
    };
    char buf[32];
    for (const auto& e : errors) {
        std::memset(buf, 'z', sizeof buf);
        // Set again for each id so that one case cannot affect the next.
        uint32_t len = sizeof buf;
        EXPECT_EQ(e.rc, KvCfgGetString(h.get(), e.id, buf, &len)) << std::hex << e.id;
        EXPECT_EQ(sizeof buf, len);
        EXPECT_EQ('z', buf[0]);
    }
}

// Texts 0x50 to 0x52 form a chain that ends, 0x60 refers to itself, 0x61 and 0x62 refer to each
// other, and 0x63 and 0x64 contain themselves two and three times. Tests that add their own texts
// start at index 0x100, clear of the indexes used here.
TableBuilder ExpansionFixture() {
    TableBuilder b;
    b.Text(0x010002, "USBKey")
        .Text(0x010003, "PIN", "密码", "密碼")
        .Text(0x01000A, "ten")
        .U1(0x020010, 8)
        .U1(0x020011, 20)
        .U2(0x030012, 1000)
        .U4(0x040013, 0xFFFFFFFF)
        .Raw(0x000014, "secret1234")
        .Text(0x010050, "A[$(0x00010051)]")
        .Text(0x010051, "B[$(0x00010052)]")
        .Text(0x010052, "C")
        .Text(0x010060, "x$(0x00010060)")
        .Text(0x010061, "a$(0x00010062)")
        .Text(0x010062, "b$(0x00010061)")
        .Text(0x010063, "$(0x00010063)$(0x00010063)")
        .Text(0x010064, "$(0x00010064)$(0x00010064)$(0x00010064)")
        .Text(0x21007E,
              "Please input $(0x00010002) $(0x00010003) ($(0x00020010)-$(0x00020011) chars)",
              "请输入$(0x00010002)$(0x00010003)（$(0x00020010)-$(0x00020011)位）",
              "請輸入$(0x00010002)$(0x00010003)（$(0x00020010)-$(0x00020011)位）");
    return b;
}

TEST(CfgGetString, ExpandsReferences) {
    TableBuilder b = ExpansionFixture();
    // A reference is exactly "$(0x", hex digits and ")"; a capital X or a space breaks it. With
    // more than eight digits the low 32 bits count, so FF00010002 means 00010002. What cannot be
    // resolved stays as written and the scan goes on after it, which is how the inner reference in
    // "$(0x$(0x00010002))" still gets replaced. Percent signs show that the text is not used as a
    // printf format.
    const struct {
        const char* raw;
        const char* expanded;
    } cases[] = {
        {"plain text", "plain text"},
        {"$(0x00010002)", "USBKey"},
        {"a$(0x00010002)b$(0x00010002)c", "aUSBKeybUSBKeyc"},
        {"lower case $(0x0001000a)", "lower case ten"},
        {"nested $(0x00010050)", "nested A[B[C]]"},
        {"$(0x00020010)-$(0x00020011)", "8-20"},
        {"$(0x00030012)", "1000"},
        {"$(0x00040013)", "-1"},  // a 32-bit number prints as signed
        {"more than eight digits $(0xFF00010002)", "more than eight digits USBKey"},
        {"missing $(0x00010099)!", "missing $(0x00010099)!"},
        {"no digits $(0x)", "no digits $(0x)"},
        {"byte strings stay hidden $(0x00000014)", "byte strings stay hidden $(0x00000014)"},
        {"$(0xZZ) $(0x00010002)", "$(0xZZ) USBKey"},
        {"$(0x$(0x00010002))", "$(0xUSBKey)"},
        {"unclosed $(0x00010002", "unclosed $(0x00010002"},
        {"$(0x00010002) then $(0x0001", "USBKey then $(0x0001"},
        {"%d %s stay $(0x00010002)", "%d %s stay USBKey"},
        {"$5 (0x1) $(0X00010002) $ (0x00010002)", "$5 (0x1) $(0X00010002) $ (0x00010002)"},
    };
    // Ids are given out in the order of the cases, so the reading loop must start from the same
    // number and step in the same way.
    uint32_t id = 0x010100;
    for (const auto& c : cases) {
        b.Text(id++, c.raw);
    }
    CfgPtr h = Open(b);
    KvCfgSetLangId(h.get(), 1);
    id = 0x010100;
    for (const auto& c : cases) {
        EXPECT_EQ(c.expanded, GetString(h.get(), id++)) << c.raw;
    }
}

TEST(CfgGetString, ExampleInEveryColumn) {
    CfgPtr h = Open(ExpansionFixture());
    const struct {
        uint32_t langId;
        const char* text;
    } columns[] = {
        {1, "Please input USBKey PIN (8-20 chars)"},
        {0, "请输入USBKey密码（8-20位）"},
        {2, "請輸入USBKey密碼（8-20位）"},
    };
    // One handle serves all three languages, so the references inside the text must follow the
    // current language too: 0x010003 changes from PIN to its Chinese forms, while the numbers stay
    // the same.
    for (const auto& c : columns) {
        KvCfgSetLangId(h.get(), c.langId);
        EXPECT_EQ(c.text, GetString(h.get(), 0x21007E));
    }
}

TEST(CfgGetString, SelfReferencesEndAfterFivePasses) {
    CfgPtr h = Open(ExpansionFixture());
    // The stored text supplies one x and each of the five passes adds another, which makes six,
    // with the last reference left in place.
    EXPECT_EQ("xxxxxx$(0x00010060)", GetString(h.get(), 0x010060));
    EXPECT_EQ("ababab$(0x00010061)", GetString(h.get(), 0x010061));
    // Doubling five times still fits the 1,024-byte work buffer ...
    std::string doubled;
    // Two references doubled five times make 64, written here as 32 pairs. At 13 characters each
    // that is 832 bytes, or 833 with the NUL.
    for (int i = 0; i < 32; ++i) {
        doubled += "$(0x00010063)$(0x00010063)";
    }
    EXPECT_EQ(doubled, GetString(h.get(), 0x010063));
    // ... tripling does not, and fails without touching the caller's length.
    char buf[64];
    uint32_t len = sizeof buf;
    // Three references become 9, 27 and then 81 after the third pass, which is 1,053 bytes and
    // over the limit.
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvCfgGetString(h.get(), 0x010064, buf, &len));
    EXPECT_EQ(sizeof buf, len);
}

TEST(CfgGetString, LengthLimits) {
    const std::string longest(2046, 'a');  // 2,047 bytes with its NUL
    const std::string refText(1023, 'r');  // a reference's value may use 1,024 bytes
    const std::string refTooLong(1024, 'q');
    const std::string big(1000, 'b');
    CfgPtr h = Open(TableBuilder()
                        .Text(0x010001, longest)
                        .Text(0x010002, longest + "a")
                        .Text(0x010003, refText)
                        .Text(0x010004, refTooLong)
                        .Text(0x010005, "<$(0x00010003)>")
                        .Text(0x010006, "<$(0x00010004)>")
                        .Text(0x010007, big)
                        .Text(0x010008, "$(0x00010007)$(0x00010007)")
                        .Text(0x010009, longest.substr(0, 1000) + "$(0x00010003)"));

    EXPECT_EQ(longest, GetString(h.get(), 0x010001));
    char buf[8];
    uint32_t len = sizeof buf;
    EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvCfgGetString(h.get(), 0x010002, buf, &len));
    // A caller's buffer that is merely too short would get the needed size back. The unchanged
    // length shows that the text went over the internal limit instead, with 2,048 bytes including
    // its NUL.
    EXPECT_EQ(sizeof buf, len);

    // A reference's value is read with room for 1,024 bytes; a longer one stays unexpanded.
    EXPECT_EQ(longest.substr(0, 1000) + refText, GetString(h.get(), 0x010009));
    EXPECT_EQ("<$(0x00010004)>", GetString(h.get(), 0x010006));

    // The work buffer holds 1,024 bytes or twice the stored text, whichever is more.
    for (uint32_t id : {0x010005u, 0x010008u}) {
        len = sizeof buf;
        EXPECT_EQ(KV_ERR_BUFFER_TOO_SMALL, KvCfgGetString(h.get(), id, buf, &len));
        EXPECT_EQ(sizeof buf, len);
    }
}

}  // namespace
