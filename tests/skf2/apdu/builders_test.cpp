// Every command builder's bytes, what it does with the reply, and what it refuses to send.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "Skf2ScriptedCard.h"

using namespace Skf2Test;

namespace {

using Call = std::function<int(zr_handle* h, uint8_t* reply, uint8_t* status)>;

Bytes Reverse(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

const Bytes kData = Hex("010203");
const Bytes kMac = Hex("a1a2a3a4");

struct BuilderCase {
    const char* name;
    Call call;
    std::string command;  // hexadecimal, spaces for reading
    Bytes answer;         // reply data of the card (then 9000)
    Bytes reply;          // what lands in the caller's buffer
};

const BuilderCase kCases[] = {
    {"Get_Info", [](zr_handle* h, uint8_t* r, uint8_t* s) { return Get_Info(h, r, s); },
     "bfc80000 0f", Hex("000102030405060708390a0b0c0d0e"), Hex("000102030405060708390a0b0c0d0e")},
    {"Get_Challenge",
     [](zr_handle* h, uint8_t* r, uint8_t* s) { return Get_Challenge(h, 8, r, s); }, "00840000 08",
     Hex("1122334455667788"), Hex("1122334455667788")},
    {"External_Authentication",
     [](zr_handle* h, uint8_t*, uint8_t* s) {
         const Bytes d = Hex("0102030405060708");
         return External_Authentication(h, 3, d.data(), s);
     },
     "00820003 08 0102030405060708",
     {},
     {}},
    {"Verify_Pin",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Verify_Pin(h, 0, 3, kData.data(), s); },
     "00200000 03 010203",
     {},
     {}},
    {"Change_Pin",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Change_Pin(h, 0, 3, kData.data(), s); },
     "805e0100 03 010203",
     {},
     {}},
    {"Write_Key",
     [](zr_handle* h, uint8_t*, uint8_t* s) {
         return Write_Key(h, 0x84, 1, 0x14, 3, kData.data(), s);
     },
     "84d40114 03 010203",
     {},
     {}},
    {"Create_File",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Create_File(h, 0x0b, 3, kData.data(), s); },
     "80e0000b 03 010203",
     {},
     {}},
    {"Delete_File",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Delete_File(h, 3, kData.data(), s); },
     "80e40000 03 010203",
     {},
     {}},
    {"Clear_DF",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Clear_DF(h, s); },
     "bfce0000 00",
     {},
     {}},
    {"Select_File",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Select_File(h, 2, 0, 3, kData.data(), s); },
     "00a40200 03 010203",
     {},
     {}},
    {"Select_File of the MF",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Select_File(h, 0, 0, 0, nullptr, s); },
     "00a40000 00",
     {},
     {}},
    {"Update_Binary",
     [](zr_handle* h, uint8_t*, uint8_t* s) {
         return Update_Binary(h, 0, 0x01, 0x02, 3, kData.data(), s);
     },
     "00d60102 03 010203",
     {},
     {}},
    {"Read_Binary",
     [](zr_handle* h, uint8_t* r, uint8_t* s) { return Read_Binary(h, 0, 0, 2, nullptr, 4, r, s); },
     "00b00002 04", Hex("c0ffee00"), Hex("c0ffee00")},
    {"Read_Binary with MAC",
     [](zr_handle* h, uint8_t* r, uint8_t* s) {
         return Read_Binary(h, 4, 0, 2, kMac.data(), 2, r, s);
     },
     "04b00002 04 a1a2a3a4 02", Hex("0102"), Hex("0102")},
    {"Generate_Rsa_Key",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Generate_Rsa_Key(h, 0x5c, 0x1d, s); },
     "80d05c1d 00",
     {},
     {}},
    {"Store_Rsa_Key",
     [](zr_handle* h, uint8_t*, uint8_t* s) {
         return Store_Rsa_Key(h, 0x80, 0x20, 0x01, 3, kData.data(), s);
     },
     "80d22001 03 030201",
     {},
     {}},
    {"Get_Rsa_Key",
     [](zr_handle* h, uint8_t* r, uint8_t* s) {
         return Get_Rsa_Key(h, 0x80, 0x20, 0x01, nullptr, 4, r, s);
     },
     "80d82001 04", Hex("01000100"), Hex("00010001")},
    {"Get_Rsa_Key with MAC",
     [](zr_handle* h, uint8_t* r, uint8_t* s) {
         return Get_Rsa_Key(h, 0x84, 0x00, 0x03, kMac.data(), 2, r, s);
     },
     "84d80003 04 a4a3a2a1 02", Hex("0102"), Hex("0201")},
    {"Get_Rsa_Key2048 short",
     [](zr_handle* h, uint8_t* r, uint8_t* s) { return Get_Rsa_Key2048(h, 0x00, 0x01, 4, r, s); },
     "80d80001 04", Hex("01000100"), Hex("00010001")},
    {"Rsa_Encrypt",
     [](zr_handle* h, uint8_t* r, uint8_t* s) {
         return Rsa_Encrypt(h, 0x40, 3, kData.data(), r, s);
     },
     "80f64000 03 030201 03", Hex("0a0b0c"), Hex("0c0b0a")},
    {"Rsa_Decrypt",
     [](zr_handle* h, uint8_t* r, uint8_t* s) {
         return Rsa_Decrypt(h, 0x40, 3, kData.data(), r, s);
     },
     "80f84000 03 030201 03", Hex("0a0b0c"), Hex("0c0b0a")},
    {"Generate_Ecc_Key",
     [](zr_handle* h, uint8_t*, uint8_t* s) { return Generate_Ecc_Key(h, 0x4c, 0x0d, s); },
     "80324c0d 00",
     {},
     {}},
    {"Store_Ecc_Key",
     [](zr_handle* h, uint8_t*, uint8_t* s) {
         return Store_Ecc_Key(h, 0xa0, 0x01, 3, kData.data(), s);
     },
     "8036a001 03 010203",
     {},
     {}},
    {"Get_Ecc_Key",
     [](zr_handle* h, uint8_t* r, uint8_t* s) { return Get_Ecc_Key(h, 0x20, 0x00, 3, r, s); },
     "80342000 03", Hex("aabbcc"), Hex("aabbcc")},
    {"ECC_Encrypt",
     [](zr_handle* h, uint8_t* r, uint8_t* s) {
         return ECC_Encrypt(h, 0x40, 3, kData.data(), r, s);
     },
     "80384000 000003 010203 0063", Bytes(99, 0x5a), Bytes(99, 0x5a)},
    {"ECC_Sign",
     [](zr_handle* h, uint8_t* r, uint8_t* s) { return ECC_Sign(h, 0x40, 3, kData.data(), r, s); },
     "803c4000 03 010203 40", Bytes(64, 0x33), Bytes(64, 0x33)},
    {"ECC_Verify",
     [](zr_handle* h, uint8_t*, uint8_t* s) {
         const Bytes b = Hex("0405");
         return ECC_Verify(h, 0x40, 3, kData.data(), 2, b.data(), s);
     },
     "803e4000 05 010203 0405",
     {},
     {}},
};

TEST(Skf2Builders, CommandBytesAndReplies) {
    for (const BuilderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard card;
        card.Queue(Ok(c.answer));
        Bytes reply(300, 0xEE);
        uint8_t status[2] = {};
        EXPECT_EQ(static_cast<int>(c.answer.size()), c.call(card.handle(), reply.data(), status));
        ASSERT_EQ(1u, card.commands.size());
        EXPECT_EQ(ToHex(Hex(c.command)), ToHex(card.commands[0]));
        EXPECT_EQ(SKF2_SW_OK, Skf2StatusWord(status));
        EXPECT_EQ(ToHex(c.reply), ToHex(Bytes(reply.begin(), reply.begin() + c.reply.size())));
    }
}

TEST(Skf2Builders, Rsa2048Commands) {
    const Bytes block = Random(256);
    const Bytes reversed = Reverse(block);
    struct Case {
        const char* name;
        Call call;
        std::string head;
        bool replies;
        std::string tail;
    } const cases[] = {
        {"Store_Rsa_Key2048",
         [&](zr_handle* h, uint8_t*, uint8_t* s) { return Store_Rsa_Key2048(h, block.data(), s); },
         "80d22002 000100", false, ""},
        {"Rsa_Encrypt2048",
         [&](zr_handle* h, uint8_t* r, uint8_t* s) {
             return Rsa_Encrypt2048(h, block.data(), r, s);
         },
         "80f64000 000100", true, "0100"},
        {"Rsa_Decrypt2048",
         [&](zr_handle* h, uint8_t* r, uint8_t* s) {
             return Rsa_Decrypt2048(h, block.data(), r, s);
         },
         "80f84000 000100", true, "0100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard card;
        card.Queue(Ok(c.replies ? reversed : Bytes()));
        Bytes reply(256);
        uint8_t status[2];
        EXPECT_EQ(c.replies ? 256 : 0, c.call(card.handle(), reply.data(), status));
        ASSERT_EQ(1u, card.commands.size());
        EXPECT_EQ(ToHex(Cat(Cat(Hex(c.head), reversed), Hex(c.tail))), ToHex(card.commands[0]));
        if (c.replies) {
            EXPECT_EQ(block, reply);
        }
    }
    // The modulus read with an extended Le.
    CSkf2ScriptedCard card;
    card.Queue(Ok(reversed));
    Bytes reply(256);
    EXPECT_EQ(256, Get_Rsa_Key2048(card.handle(), 0x20, 0x02, 256, reply.data(), nullptr));
    EXPECT_EQ(
        "80d8200200"
        "0100",
        card.Log()[0]);
    EXPECT_EQ(block, reply);
}

TEST(Skf2Builders, EccDecryptOfAFullCiphertext) {
    // 160 bytes of ciphertext: Lc 00 00 A0, the bytes, Le 00 40.
    const Bytes cipher = Random(160);
    CSkf2ScriptedCard card;
    card.Queue(Ok(Bytes(64, 7)));
    Bytes reply(64);
    EXPECT_EQ(64, ECC_Decrypt(card.handle(), 0x40, 160, cipher.data(), reply.data(), nullptr));
    EXPECT_EQ(ToHex(Cat(Cat(Hex("803a4000 0000a0"), cipher), Hex("0040"))), card.Log()[0]);
}

TEST(Skf2Builders, ShortRepliesAreNotReversedPastTheirEnd) {
    CSkf2ScriptedCard card;
    card.Queue(Ok(Hex("01")));
    Bytes reply = Hex("eeeeeeee");
    EXPECT_EQ(1, Get_Rsa_Key(card.handle(), 0x80, 0x20, 0x01, nullptr, 4, reply.data(), nullptr));
    EXPECT_EQ(Hex("01eeeeee"), reply);
}

TEST(Skf2Builders, RepliesBeyondWhatWasAskedFail) {
    CSkf2ScriptedCard card;
    card.Queue(Ok(Random(9)));
    uint8_t reply[16];
    uint8_t status[2];
    EXPECT_EQ(0, Get_Challenge(card.handle(), 8, reply, status));
    EXPECT_EQ(SKF2_SW_TRANSPORT, Skf2StatusWord(status));
}

TEST(Skf2Builders, RefusedCommandsAreNotSent) {
    const Bytes big = Random(300);
    uint8_t reply[300];
    uint8_t status[2] = {0xAA, 0xBB};
    struct Case {
        const char* name;
        std::function<int(zr_handle*)> call;
        int rc;
    } const cases[] = {
        {"Read_Binary, unknown CLA",
         [&](zr_handle* h) { return Read_Binary(h, 0x80, 0, 0, nullptr, 4, reply, status); }, -300},
        {"Get_Rsa_Key, unknown CLA",
         [&](zr_handle* h) { return Get_Rsa_Key(h, 0x00, 0, 1, nullptr, 4, reply, status); }, -1},
        {"Get_Rsa_Key2048, Le beyond two bytes",
         [&](zr_handle* h) { return Get_Rsa_Key2048(h, 0, 2, 65536, reply, status); }, -1},
        {"ECC_Verify, more than 255 bytes",
         [&](zr_handle* h) { return ECC_Verify(h, 0x40, 200, big.data(), 56, big.data(), status); },
         -1},
        {"ECC_Decrypt, no plaintext",
         [&](zr_handle* h) { return ECC_Decrypt(h, 0x40, 96, big.data(), reply, status); }, -1},
        {"ECC_Decrypt, longer than the buffers",
         [&](zr_handle* h) { return ECC_Decrypt(h, 0x40, 274, big.data(), reply, status); }, -1},
        {"Verify_Pin, no data", [&](zr_handle* h) { return Verify_Pin(h, 0, 6, nullptr, status); },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard card;
        EXPECT_EQ(c.rc, c.call(card.handle()));
        EXPECT_TRUE(card.commands.empty());
        EXPECT_EQ(0xBBAA, Skf2StatusWord(status));
    }
}

}  // namespace
