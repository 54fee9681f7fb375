/*
 * Compares the process's edition profile record with literal expected values, then exercises the
 * parsers and checks around it: hex id lists, device id lists read from a configuration table, PIN
 * lengths, recognition of the initial PIN and a profile switch. The hook tables set up at the top
 * of the program let several tests reach the same behaviour both by a direct call and through a
 * hook slot, and both ways must agree. The list tests hand each count in as the capacity and read
 * it back as the number of ids.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/config/KvCfgUse.h"
#include "gmt0016/gmt0016.h"
#include "KvTestHookTables.h"
#include "base/KvEditionProfile.h"
#include "base/KvHooks.h"

// This program's hook tables: the base layer's fillers.
KV_TEST_BASE_HOOK_TABLES(nullptr);

namespace {

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void. A
// failed call can therefore return null, so the caller has to check the pointer before using it.
KvEditionProfile* Profile() {
    KvEditionProfile* profile = nullptr;
    EXPECT_EQ(KV_OK, KvGetEditionProfile(&profile));
    return profile;
}

// The explicit length lets a field without a terminator, or one holding control bytes, be compared
// whole.
std::string Text(const uint8_t* data, uint32_t length) {
    return std::string(reinterpret_cast<const char*>(data), length);
}

TEST(EditionProfile, HoldsTheShippedTableValues) {
    const KvEditionProfile* p = Profile();
    ASSERT_NE(nullptr, p);
    // Comparing bytes in memory order keeps the check independent of the machine's byte order.
    EXPECT_EQ(0, std::memcmp(&p->editionCode, "OTLV", 4));
    EXPECT_EQ(8u, p->userPinMin);
    EXPECT_EQ(20u, p->userPinMax);
    EXPECT_EQ("pelox947", Text(p->defaultUserPin, p->defaultUserPinLen));
    EXPECT_EQ(8u, p->adminPinMin);
    EXPECT_EQ(20u, p->adminPinMax);
    EXPECT_EQ("pelox947", Text(p->defaultAdminPin, p->defaultAdminPinLen));
    EXPECT_EQ(16u, p->devKeyMin);
    EXPECT_EQ(16u, p->devKeyMax);
    EXPECT_EQ("7315926048271593", Text(p->defaultDevKey, p->defaultDevKeyLen));
    EXPECT_EQ(1u, p->labelMin);
    EXPECT_EQ(32u, p->labelMax);
    EXPECT_EQ(0u, p->switchA);
    EXPECT_EQ(1u, p->switchB);
    EXPECT_EQ(static_cast<uint32_t>(KV_PIN_CACHE_PROCESS), p->pinCacheMode);

    const uint32_t policyValues[7] = {0, 1, 1, 1, 0, 1, 1};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(policyValues[i], p->policy[i].value);
        EXPECT_EQ(0u, p->policy[i].initialPinFlag);
        EXPECT_EQ(0u, p->policy[i].third);
    }

    const KvDevConfig& dev = p->devConfig;
    EXPECT_EQ(p->editionCode, dev.productId);
    EXPECT_STREQ("", dev.deviceName);
    EXPECT_EQ(1u, dev.transports);
    ASSERT_EQ(2u, dev.allow[KV_TRANSPORT_HID].count);
    EXPECT_EQ(0x4B56C102u, dev.allow[KV_TRANSPORT_HID].id[0]);
    EXPECT_EQ(0x4B56FD01u, dev.allow[KV_TRANSPORT_HID].id[1]);
    EXPECT_EQ(0u, dev.allow[KV_TRANSPORT_CCID].count);
    EXPECT_EQ(0u, dev.allow[KV_TRANSPORT_MASS_STORAGE].count);
    for (const KvVidPidList& deny : dev.deny) {
        EXPECT_EQ(0u, deny.count);
    }

    EXPECT_EQ(0u, p->uiOff);
    EXPECT_EQ(1u, p->uiAsync);
    EXPECT_STREQ("KorvaNite CSP for VELTO v2.0", p->productText);
    const uint32_t words[6] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x6652, 0xFFFFFFFF, 0x6621};
    EXPECT_EQ(0, std::memcmp(words, p->deviceWords, sizeof words));
    EXPECT_EQ(0x101u, p->devAuthAlg);
    EXPECT_STREQ("", p->defaultAppName);
    EXPECT_EQ(1u, p->appNameRule);
    EXPECT_STREQ("", p->secondAppName);
    EXPECT_STREQ("Korvanite", p->manufacturer);
    EXPECT_STREQ(KV_TEST_LIBRARY_TEXT, p->libraryDescription);
    EXPECT_STREQ("Korvanite USBKey", p->tokenModel);
    // The literal is split because a hex escape swallows the hex digits that follow it: unsplit,
    // \x08 would also take in the 5. The length of 10 covers two leading bytes and eight digits;
    // the second byte, 8, equals the digit count.
    EXPECT_EQ(std::string("\x01\x08"
                          "58203917",
                          10),
              Text(p->initialPin, p->initialPinLen));
    EXPECT_EQ(0u, p->keyGenNotice);
    EXPECT_EQ(0u, p->pinCacheLifetime);
    EXPECT_EQ(0u, p->defaultAppFlag);
    EXPECT_EQ(0u, p->pinVerifyVariantMask);
    EXPECT_EQ(0u, p->fpEnrolUi.flag);
    EXPECT_EQ(0u, p->fpVerifyUi.flag);
    EXPECT_EQ(0u, p->uiVerifyRepeat);

    // One record per process, the same through the hook table.
    KvEditionProfile* viaHook = nullptr;
    ASSERT_EQ(KV_OK, KvProfileHooks.slots.getEditionProfile(&viaHook));
    EXPECT_EQ(p, viaHook);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvGetEditionProfile(nullptr));
}

TEST(EditionProfile, HexListParsing) {
    struct Case {
        const char* name;
        const char* text;
        uint32_t capacity;
        std::vector<uint32_t> ids;  // slots after the call, up to the count
    };
    // An empty or unreadable piece still takes a slot, so "zz|5" gives a count of 2 with the 5 in
    // slot 1, while a bar at the end opens no further piece.
    const Case cases[] = {
        {"one id and a trailing bar", "0A0B0C0D|", 32, {0x0A0B0C0D}},
        {"a bar alone counts one empty piece", "|", 32, {0}},
        {"three ids", "4B56C102|4B56FD01|ffff0001", 32, {0x4B56C102, 0x4B56FD01, 0xFFFF0001}},
        {"capacity reached", "1|2|3", 2, {1, 2}},
        {"piece that does not read keeps its slot", "zz|5", 32, {0, 5}},
        {"value beyond 32 bits keeps its slot", "123456789|7", 32, {0, 7}},
        {"empty text", "", 32, {}},
        {"zero capacity", "1|2", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        // Cleared for each case, so a slot the parser skips over reads as 0 in the comparison.
        uint32_t ids[32] = {};
        uint32_t count = c.capacity;
        KvParseHexList(&text[0], ids, &count);
        EXPECT_EQ(std::vector<uint32_t>(ids, ids + count), c.ids);
    }

    // One piece more than the capacity of 32. The pieces are written in decimal but read as hex,
    // so the last one kept, "32", becomes 0x32, and slot 32 must stay untouched.
    std::string many;
    for (int i = 1; i <= 33; ++i) {
        many += std::to_string(i) + "|";
    }
    uint32_t ids[40] = {};
    uint32_t count = 32;
    KvParseHexList(&many[0], ids, &count);
    EXPECT_EQ(32u, count);
    EXPECT_EQ(0x32u, ids[31]);
    EXPECT_EQ(0u, ids[32]);

    // Null text must bring the count down to 0, not leave the capacity of 5 standing as if five
    // ids had been read.
    count = 5;
    KvParseHexList(nullptr, ids, &count);
    EXPECT_EQ(0u, count);
}

// A configuration table holding one text (the same in every language column).
std::vector<uint8_t> TextTable(uint32_t id, const std::string& text) {
    std::vector<uint8_t> out;
    auto put32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
    };
    // An entry is a column byte, a 4-byte little-endian length, the text and its terminator. For
    // "HID=1" that is 5 + 5 + 1 = 11 bytes, so the size after the id is 33 and the whole table
    // takes 41 bytes.
    const uint32_t entry = 5 + static_cast<uint32_t>(text.size()) + 1;
    put32(id);
    put32(3 * entry);
    for (uint8_t column : {1, 0, 2}) {
        out.push_back(column);
        put32(static_cast<uint32_t>(text.size()) + 1);
        out.insert(out.end(), text.begin(), text.end());
        out.push_back(0);
    }
    return out;
}

// Row i belongs to count[i]: 0 for HID, 1 for CCID, 2 for the list marked SCSI in the text.
struct Lists {
    uint32_t ids[3][32];
    uint32_t count[3];
};

Lists ParseLists(uint32_t tableId, const std::string& text, uint32_t kind, uint32_t capacity) {
    // Declared before the configuration handle is made, so the bytes stay alive until after the
    // release, whether or not the handle refers to them.
    const std::vector<uint8_t> table = TextTable(tableId, text);
    BlkCfgTag* cfg = nullptr;
    EXPECT_EQ(KV_OK, KvCfgInit(table.data(), static_cast<uint32_t>(table.size()), &cfg));
    Lists lists;
    // A non-zero fill, so that slots the parser cleared can be told from slots it never wrote.
    std::memset(lists.ids, 0xEE, sizeof lists.ids);
    for (uint32_t& c : lists.count) {
        c = capacity;
    }
    KvParseDeviceIdLists(cfg, kind, lists.ids[0], &lists.count[0], lists.ids[1], &lists.count[1],
                         lists.ids[2], &lists.count[2]);
    KvCfgRelease(cfg);
    return lists;
}

TEST(EditionProfile, DeviceIdListTexts) {
    struct Case {
        const char* name;
        uint32_t tableId;
        uint32_t kind;
        const char* text;
        std::vector<uint32_t> hid, ccid, ms;
    };
    // Kind 1 reads text id 0x110002 and kind 0 reads 0x110003. In "HID=1|2,junk|3" the comma ends
    // the HID value, so the 3 belongs to no list.
    const Case cases[] = {
        {"markers in any order",
         0x110002,
         1,
         "PCSC=1|2,SCSI=3,HID=4B56C102",
         {0x4B56C102},
         {1, 2},
         {3}},
        {"a value runs to the next comma only", 0x110002, 1, "HID=1|2,junk|3", {1, 2}, {}, {}},
        {"deny list by kind 0", 0x110003, 0, "SCSI=FFFF0001", {}, {}, {0xFFFF0001}},
        {"allow list asked, only a deny text", 0x110003, 1, "HID=1", {}, {}, {}},
        {"no marker", 0x110002, 1, "USB=1|2", {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Lists lists = ParseLists(c.tableId, c.text, c.kind, 32);
        const std::vector<uint32_t>* expected[3] = {&c.hid, &c.ccid, &c.ms};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(*expected[i],
                      std::vector<uint32_t>(lists.ids[i], lists.ids[i] + lists.count[i]));
            // The arrays are cleared over their capacity first.
            EXPECT_EQ(0u, lists.ids[i][31]);
        }
    }
    // With a capacity of 2 the third id is dropped, and slot 2 keeps its fill: neither the
    // clearing nor the storing may go past the capacity.
    const Lists small = ParseLists(0x110002, "HID=1|2|3", 1, 2);
    EXPECT_EQ(2u, small.count[0]);
    EXPECT_EQ(0xEEEEEEEEu, small.ids[0][2]);
}

TEST(EditionProfile, PinLengthCheck) {
    struct Case {
        uint32_t type;
        const char* pin;
        uint32_t rc;
    };
    // Named strings, since the cases keep only their c_str() pointers and the strings must outlive
    // them.
    const std::string pin7(7, '1'), pin8(8, '1'), pin20(20, '1'), pin21(21, '1');
    // Both limits, 8 and 20, are inclusive for types 0 and 1. A null PIN is reported before a
    // wrong type, as the row with type 2 and null shows.
    const Case cases[] = {
        {1, pin7.c_str(), SAR_PIN_LEN_RANGE},
        {1, pin8.c_str(), KV_OK},
        {1, pin20.c_str(), KV_OK},
        {1, pin21.c_str(), SAR_PIN_LEN_RANGE},
        {1, "", SAR_PIN_LEN_RANGE},
        {0, pin7.c_str(), SAR_PIN_LEN_RANGE},
        {0, pin8.c_str(), KV_OK},
        {0, pin20.c_str(), KV_OK},
        {0, pin21.c_str(), SAR_PIN_LEN_RANGE},
        {2, pin8.c_str(), SAR_USER_TYPE_INVALID},
        {2, nullptr, SAR_PIN_INVALID},
        {1, nullptr, SAR_PIN_INVALID},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, hence the substitute word.
        SCOPED_TRACE(std::to_string(c.type) + ":" + (c.pin ? c.pin : "null"));
        EXPECT_EQ(c.rc, KvEdCheckPinLength(c.type, c.pin));
        EXPECT_EQ(c.rc, KvSkfHooks.slots.checkPinLength(c.type, c.pin));
    }
}

TEST(EditionProfile, InitialPinRecognition) {
    EXPECT_TRUE(KvEdIsInitialPin("58203917", 8));
    EXPECT_FALSE(KvEdIsInitialPin("58203917", 7));
    EXPECT_FALSE(KvEdIsInitialPin("582039170", 9));
    EXPECT_FALSE(KvEdIsInitialPin("58203918", 8));
    EXPECT_FALSE(KvEdIsInitialPin("pelox947", 8));
    EXPECT_FALSE(KvEdIsInitialPin(nullptr, 8));
    // 65 characters that begin with the right eight digits, so a check that only compared the
    // prefix would wrongly accept them.
    const std::string longPin = "58203917" + std::string(57, '0');
    EXPECT_FALSE(KvEdIsInitialPin(longPin.c_str(), 65));
}

TEST(EditionProfile, ProfileSwitch) {
    // 9 is neither expected answer, so a call that reports success without writing its result is
    // caught.
    uint32_t out = 9;
    ASSERT_EQ(KV_OK, KvSlotHooks.slots.getProfileSwitch(nullptr, 1, &out));
    EXPECT_EQ(1u, out);
    ASSERT_EQ(KV_OK, KvEdGetProfileSwitch(nullptr, 2, &out));
    EXPECT_EQ(0u, out);
    EXPECT_EQ(KV_ERR_INVALID_PARAM, KvEdGetProfileSwitch(nullptr, 1, nullptr));
}

}  // namespace
