// The serial text: the record's number after its text, BCD digits, and their hexadecimal.
#include <gtest/gtest.h>

#include "Skf2ScriptedCard.h"
#include "skf2/apdu/Skf2Serial.h"

using namespace Skf2Test;

namespace {

// Checks how a card's serial record becomes text. ZQ_GET_BCDSN takes the four bytes after the
// record's first NUL as a little-endian number and gives its last eight decimal digits as BCD,
// which HextoStr turns into characters: 39300000 is 0x3039, so 12345, and reads 00012345.
// Trans2BCD and HextoStr are also tested on their own, with lengths of zero among the cases.
TEST(Skf2Serial, RecordToSerialText) {
    struct Case {
        const char* name;
        std::string record;  // 15 bytes in hexadecimal
        int rc;
        const char* text;
    } const cases[] = {
        {"12345 behind a text", "414243 00 39300000 00000000000000", 0, "00012345"},
        {"last eight of ten digits", "00 ffffffff 00000000000000000000", 0, "94967295"},
        {"empty text", "00 01000000 00000000000000000000", 0, "00000001"},
        {"number ends the record", "41424344454647484950 00 01020304", 0, "67305985"},
        {"number cut by the record's end", "4142434445464748495051 00 010203", -1, ""},
        {"no NUL", "414243444546474849505152535455", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard card;
        card.serialRecord = Hex(c.record);
        // The boundary cases rest on this length: ten characters and a NUL leave exactly four
        // bytes for the number, eleven leave three and give -1.
        ASSERT_EQ(15u, card.serialRecord.size());
        uint8_t bcd[4];
        ASSERT_EQ(c.rc, ZQ_GET_BCDSN(card.handle(), bcd));
        if (c.rc == 0) {
            char text[9];
            EXPECT_EQ(8, HextoStr(bcd, text, 4));
            EXPECT_STREQ(c.text, text);
        }
    }
    CSkf2ScriptedCard unreadable;
    uint8_t bcd[4];
    EXPECT_EQ(-1, ZQ_GET_BCDSN(unreadable.handle(), bcd));
}

TEST(Skf2Serial, Trans2Bcd) {
    const Bytes n = Hex("39300000");  // 12345
    struct Case {
        int count;
        int outCount;
        int rc;
        // outCount bytes hold twice as many digits, padded with zeros in front or cut to the
        // lowest ones: 12345 in one byte is 45. With count 1 only 0x39 is read, which is 57, so
        // two bytes give 0057.
        std::string out;
    } const cases[] = {
        {4, 4, 0, "00012345"}, {4, 5, 0, "0000012345"}, {4, 7, 0, "00000000012345"},
        {4, 1, 0, "45"},       {1, 2, 0, "0057"},  // 0x39
        {2, 3, 0, "012345"},   {0, 4, -1, ""},          {5, 4, -1, ""},
        {4, 0, -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " -> " + std::to_string(c.outCount));
        Bytes out(8, 0xEE);
        EXPECT_EQ(c.rc, Trans2BCD(n.data(), c.count, c.outCount, out.data()));
        if (c.rc == 0) {
            EXPECT_EQ(c.out, ToHex(Bytes(out.begin(), out.begin() + c.outCount)));
        }
    }
}

TEST(Skf2Serial, HextoStr) {
    const Bytes b = Hex("0aff");
    char text[8] = "xxxxxxx";
    EXPECT_EQ(4, HextoStr(b.data(), text, 2));
    EXPECT_STREQ("0aff", text);
    // text still holds 0aff from the call before, so reading it as empty proves that a zero length
    // writes the NUL.
    EXPECT_EQ(0, HextoStr(b.data(), text, 0));
    EXPECT_STREQ("", text);
}

}  // namespace
