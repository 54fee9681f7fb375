// The shipped table of one program (the one this test links): every record is well-formed and
// every text reads in every column, and the values that other layers rely on are as shipped.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/config/KvCfgTable.h"
#include "platform/config/KvCfgUse.h"

namespace {

// The top byte is widened before the shift: as a plain int, a value of 0x80 or more would be
// shifted into the sign bit. The bytes 4F 54 4C 56 give 0x564C544F.
uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

// The value is a std::string used as a byte buffer, so it may hold NULs; its size, not a
// terminator, marks the end.
struct RawRecord {
    uint32_t id;
    std::string value;
};

// Walks the compiled table without the library's parser, failing on any malformed record.
std::vector<RawRecord> WalkTable() {
    const uint8_t* t = g_pu1ConfigProjVELTO;
    // The leading total is big-endian, unlike the little-endian fields of the records. It counts
    // the bytes after itself, so records start at t + 4 and pos is relative to that point.
    const uint32_t total = uint32_t(t[0]) << 24 | t[1] << 16 | t[2] << 8 | t[3];
    std::vector<RawRecord> records;
    uint32_t pos = 0;
    while (pos < total) {
        EXPECT_LE(pos + 8, total) << "record header cut at " << pos;
        // EXPECT only records the failure, and ASSERT cannot be used in a function that returns a
        // value, so the explicit break is what stops the walk from reading past the table.
        if (pos + 8 > total) {
            break;
        }
        const uint32_t id = Le32(t + 4 + pos);
        const uint32_t n = Le32(t + 4 + pos + 4);
        // The length is compared with the room left instead of computing pos + 8 + n, which could
        // wrap for a huge n. The subtraction cannot wrap because the header check above has
        // already passed.
        EXPECT_LE(n, total - pos - 8) << std::hex << id;
        if (n > total - pos - 8) {
            break;
        }
        records.push_back({id, std::string(reinterpret_cast<const char*>(t + 4 + pos + 8), n)});
        pos += 8 + n;
    }
    return records;
}

bool IsUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The high bits of the lead byte give the sequence length: 0xE5 >> 4 is 14, so three
        // bytes. A stray continuation byte such as 0x86 matches no case and yields 0.
        const size_t n = c < 0x80         ? 1
                         : (c >> 5) == 6  ? 2
                         : (c >> 4) == 14 ? 3
                         : (c >> 3) == 30 ? 4
                                          : 0;
        // Rejects a bad lead byte as well as a sequence cut off by the end of the string, so the
        // loop below stays within s.
        if (n == 0 || i + n > s.size()) {
            return false;
        }
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n;
    }
    return true;
}

// The printf conversions of a text, in order; the reader formats every column alike.
std::string Conversions(const std::string& s) {
    std::string out;
    for (size_t i = s.find('%'); i != std::string::npos; i = s.find('%', i + 1)) {
        // From the percent sign, j skips flags, width, precision and length letters and stops at
        // the conversion letter: "0x%08x!" gives "%08x ". For "%%" it stops on the second sign,
        // and setting i to j keeps that sign from starting a conversion of its own.
        size_t j = i + 1;
        while (j < s.size() && std::strchr("0123456789-+ #.l", s[j]) != nullptr) {
            ++j;
        }
        out += s.substr(i, j + 1 - i) + " ";
        i = j;
    }
    return out;
}

// Lets unique_ptr release the handle through the library, also when an ASSERT leaves a test early.
struct CfgRelease {
    void operator()(BlkCfgTag* h) const { KvCfgRelease(h); }
};
using CfgPtr = std::unique_ptr<BlkCfgTag, CfgRelease>;

CfgPtr OpenShipped() {
    // Starting from null lets a caller detect a failed open, and unique_ptr does not run its
    // deleter on null.
    BlkCfgTag* h = nullptr;
    EXPECT_EQ(KV_OK, KvCfgInitTable(g_pu1ConfigProjVELTO, &h));
    return CfgPtr(h);
}

std::string Read(const BlkCfgTag* h, uint32_t id, uint32_t* rc) {
    char buf[4096];
    // Carries the capacity in. The text is then taken up to its NUL, so this overload is for texts
    // and not for raw bytes; on failure it returns an empty string and the caller has to look at
    // rc.
    uint32_t len = sizeof buf;
    *rc = KvCfgGetString(h, id, buf, &len);
    return *rc == KV_OK ? std::string(buf) : std::string();
}

// For ids that must exist: a failed read is reported here with its id, and the empty result then
// usually fails the caller's comparison too.
std::string Read(const BlkCfgTag* h, uint32_t id) {
    uint32_t rc = 0;
    std::string s = Read(h, id, &rc);
    EXPECT_EQ(KV_OK, rc) << std::hex << id;
    return s;
}

// The order matches the en, zh, tw order of the expected texts below, so one index serves both
// arrays.
const uint32_t kLangIds[] = {1, 0, 2};  // OS language ids of English, Simplified, Traditional

TEST(ShippedTable, EveryRecordIsWellFormed) {
    const std::vector<RawRecord> records = WalkTable();
    // Without this, an empty table would pass, since the loop would check nothing.
    ASSERT_FALSE(records.empty());
    std::map<uint32_t, uint32_t> cells;  // group and index -> id
    for (const RawRecord& r : records) {
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << r.id);
        // An id uses the low 12 bits as index, the next used digit (mask 0x0F0000) as type and the
        // one above it as group. 0x21007E is group 2, type 1, index 0x07E.
        EXPECT_EQ(0u, r.id & 0xFF00F000) << "unused id bits";
        EXPECT_LT(KvCfgIdGroup(r.id), 8u);
        // The type digit is masked out of the key, so 0x000010 and 0x020010 would collide even
        // though the ids differ. emplace reports false when the key is already there.
        EXPECT_TRUE(cells.emplace(r.id & 0xF00FFF, r.id).second) << "group and index reused";
        const uint32_t type = KvCfgIdType(r.id);
        switch (type) {
            case KV_CFG_TYPE_BYTES:
                EXPECT_FALSE(r.value.empty());
                break;
            case KV_CFG_TYPE_U1:
            case KV_CFG_TYPE_U2:
                EXPECT_EQ(type == KV_CFG_TYPE_U1 ? 1u : 2u, r.value.size());
                break;
            case KV_CFG_TYPE_U4:
                EXPECT_EQ(4u, r.value.size());
                break;
            case KV_CFG_TYPE_TEXT: {
                // Three entries in the column order 1, 0, 2, each UTF-8 ending in its only NUL.
                const auto* v = reinterpret_cast<const uint8_t*>(r.value.data());
                // Each entry is one column byte, a four-byte little-endian length that includes
                // the NUL, then the text; hence the steps of 5 + t.
                size_t pos = 0;
                for (uint8_t column : {1, 0, 2}) {
                    // The ASSERTs come before the reads they guard: this one before v[pos] and the
                    // length, the next before t - 1 and text.back(). A failure leaves the test, so
                    // a damaged length is not followed.
                    ASSERT_LE(pos + 5, r.value.size());
                    EXPECT_EQ(column, v[pos]);
                    const uint32_t t = Le32(v + pos + 1);
                    ASSERT_GE(t, 1u);
                    ASSERT_LE(pos + 5 + t, r.value.size());
                    const std::string text = r.value.substr(pos + 5, t);
                    // strlen stops at the first NUL, so it equals t - 1 just when that NUL is the
                    // last byte: "PIN" is stored with t = 4 and measures 3.
                    EXPECT_EQ(t - 1, std::strlen(text.c_str())) << "NUL inside or missing";
                    EXPECT_EQ('\0', text.back());
                    EXPECT_TRUE(IsUtf8(text)) << text;
                    pos += 5 + t;
                }
                // Catches bytes left over after the third entry.
                EXPECT_EQ(r.value.size(), pos);
                break;
            }
            default:
                ADD_FAILURE() << "unknown value type " << type;
        }
    }
}

TEST(ShippedTable, EveryTextReadsInEveryColumn) {
    CfgPtr h = OpenShipped();
    ASSERT_NE(nullptr, h);
    // The ids come from the raw walk, not from a list kept here, so a text added to the table is
    // covered without changing this test.
    for (const RawRecord& r : WalkTable()) {
        if (KvCfgIdType(r.id) != KV_CFG_TYPE_TEXT) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << r.id);
        std::string conversions[3];
        for (int i = 0; i < 3; ++i) {
            // The language is state of the handle and has to be set before the read it is meant
            // for.
            KvCfgSetLangId(h.get(), kLangIds[i]);
            const std::string text = Read(h.get(), r.id);
            EXPECT_EQ(std::string::npos, text.find("$(0x")) << "unresolved reference: " << text;
            EXPECT_LE(text.size(), 1023u) << "longer than the UI's text buffer";
            conversions[i] = Conversions(text);
        }
        EXPECT_EQ(conversions[0], conversions[1]);
        EXPECT_EQ(conversions[0], conversions[2]);
    }
}

TEST(ShippedTable, EditionSettings) {
    CfgPtr h = OpenShipped();
    const struct {
        uint32_t id;
        uint32_t value;
    } numbers[] = {
        {0x040001, 0},          {0x04000E, 0x564C544F},  // "OTLV" in memory order
        {0x020010, 8},          {0x020011, 20},         {0x020013, 8},
        {0x020014, 20},         {0x020016, 16},         {0x020017, 16},
        {0x020019, 1},          {0x02001A, 32},         {0x120006, 0},
        {0x120007, 1},          {0x120009, 0},          {0x12000A, 1},
        {0x12000B, 1},          {0x12000C, 1},          {0x12000D, 1},
        {0x120010, 0},          {0x120011, 1},          {0x120032, 1},
        {0x120035, 1},          {0x140001, 1},          {0x140020, 0x6621},
        {0x140021, 0x6652},     {0x140022, 0xFFFFFFFF}, {0x140023, 0xFFFFFFFF},
        {0x140024, 0xFFFFFFFF}, {0x140025, 0xFFFFFFFF}, {0x140027, 0xFFFFFFFF},
        {0x140028, 0xFFFFFFFF}, {0x140029, 0xFFFFFFFF}, {0x14002A, 0xFFFFFFFF},
        {0x14002B, 0xFFFFFFFF}, {0x14002C, 0xFFFFFFFF}, {0x140030, 0x101},
    };
    for (const auto& n : numbers) {
        // Some expected values are 0, the same as this start value, so for those the return code
        // is what shows that the record was found.
        uint32_t v = 0;
        // KvCfgGetU4 is used for the one-byte records (0x02...., 0x12....) as well as the
        // four-byte ones, so it must widen a short value.
        EXPECT_EQ(KV_OK, KvCfgGetU4(h.get(), n.id, &v)) << std::hex << n.id;
        EXPECT_EQ(n.value, v) << std::hex << n.id;
    }
    uint8_t otlv[4];
    uint32_t len = sizeof otlv;
    // The same record read as raw bytes: 4F 54 4C 56 spells the text in memory order, while the
    // number read above is 0x564C544F.
    EXPECT_EQ(KV_OK, KvCfgGetValue(h.get(), 0x04000E, otlv, &len));
    EXPECT_EQ(0, std::memcmp(otlv, "OTLV", 4));

    // The last value is joined from two parts because the digits, written right after \x08 in one
    // literal, would be taken as more of the hex escape.
    const struct {
        uint32_t id;
        std::string bytes;
    } raws[] = {
        {0x000012, "pelox947"},
        {0x000015, "pelox947"},
        {0x000018, "7315926048271593"},
        {0x10002F, std::string("\x01\x08") + "58203917"},
    };
    for (const auto& r : raws) {
        char buf[64];
        // The call replaces len with the size of the value, so the capacity must be set again for
        // each record. The string is then built with that length because raw values need not end
        // in NUL.
        len = sizeof buf;
        EXPECT_EQ(KV_OK, KvCfgGetValue(h.get(), r.id, buf, &len)) << std::hex << r.id;
        EXPECT_EQ(r.bytes, std::string(buf, len)) << std::hex << r.id;
    }
}

TEST(ShippedTable, TextsReadInEveryColumnAlike) {
    CfgPtr h = OpenShipped();
    const struct {
        uint32_t id;
        const char* text;
    } same[] = {
        // The maker's USB vendor id 4B56 with its two product ids: the device layer's allow list.
        {0x110002, "HID=4B56C102|4B56FD01"},
        {0x01000D, KV_TEST_VERSION_TEXT},
        {0x01000F, "KorvaNite CSP for VELTO v2.0"},
        {0x11000F, "KvVeltoTools\\KvVELTOExtUI.exe"},
        {0x010002, "USBKey"},
    };
    for (const auto& s : same) {
        for (uint32_t lang : kLangIds) {
            KvCfgSetLangId(h.get(), lang);
            EXPECT_EQ(s.text, Read(h.get(), s.id)) << std::hex << s.id << " language " << lang;
        }
    }
}

TEST(ShippedTable, TextsPerColumn) {
    CfgPtr h = OpenShipped();
    // A null column is one this test does not check; it does not mean that the table lacks the
    // text.
    const struct {
        uint32_t id;
        const char* en;
        const char* zh;
        const char* tw;
    } texts[] = {
        {0x010003, "PIN", "密码", "密碼"},
        {0x010004, "User", "用户", "用戶"},
        {0x010005, "Admin", "管理员", "管理員"},
        {0x010006, "Korvanite", "科瓦泰", "科瓦泰"},
        {0x01000C, "KorvaNite Platform", "平台化版", "平台化版"},
        {0x11002D, KV_TEST_LIBRARY_TEXT, nullptr, nullptr},
        {0x11002E, "Korvanite USBKey", nullptr, nullptr},
        {0x010021, "Unblock User PIN successfully!", "解锁用户密码成功！", "解鎖用戶密碼成功！"},
        {0x010048, "Unknown error, error code: 0x%08x!", nullptr, nullptr},
        {0x21007E, "Please input USBKey PIN (8-20 chars)", "请输入USBKey密码（8-20位）",
         "請輸入USBKey密碼（8-20位）"},
        {0x21006C, "Message", "提示信息", "提示訊息"},
        {0x210011, "OK", "确定", "確定"},
        {0x210085, "%d char(s) input", "已输入%d位", "已輸入%d位"},
        {0x21003A, "Please select a certificate！", "请选择证书！", "請選擇證書！"},
    };
    for (const auto& t : texts) {
        // Same order as kLangIds: i = 0 is English with language id 1, i = 1 Simplified with 0, i
        // = 2 Traditional with 2.
        const char* columns[] = {t.en, t.zh, t.tw};
        for (int i = 0; i < 3; ++i) {
            if (columns[i] != nullptr) {
                KvCfgSetLangId(h.get(), kLangIds[i]);
                EXPECT_EQ(columns[i], Read(h.get(), t.id)) << std::hex << t.id;
            }
        }
    }
}

TEST(ShippedTable, IdsThatTheTableDoesNotHold) {
    CfgPtr h = OpenShipped();
    std::vector<uint32_t> absent = {0x110003, 0x110005, 0x01004D, 0x010056,
                                    0x210078, 0x210079, 0x210106};
    // Both ranges include their last id, so this one adds nine ids and the next one fifteen.
    for (uint32_t id = 0x010053; id <= 0x01005B; ++id) {
        absent.push_back(id);
    }
    for (uint32_t id = 0x210120; id <= 0x21012E; ++id) {
        absent.push_back(id);
    }
    // Repeated for each language, so a missing id has to be reported as not found whichever column
    // is selected.
    for (uint32_t lang : kLangIds) {
        KvCfgSetLangId(h.get(), lang);
        for (uint32_t id : absent) {
            uint32_t rc = 0;
            // The overload that hands back rc is needed, since the other one treats any failure as
            // a test failure.
            Read(h.get(), id, &rc);
            EXPECT_EQ(KV_ERR_NOT_FOUND, rc) << std::hex << id;
        }
    }
}

}  // namespace
