// File and container builders against the virtual token.

#include <cstring>

#include "DriverSimFixture.h"
#include "driver/file/KvApduFile.h"

namespace KvDrvSim {
namespace {

class DriverFileCommands : public CDriverSimTest {};

const uint8_t* U(const char* text) {
    return reinterpret_cast<const uint8_t*>(text);
}

TEST_F(DriverFileCommands, Files) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const Bytes app = Be16(app_);
    BlkTokenFileAttrTag attr = {};
    std::strcpy(attr.name, "F1");
    attr.size = 70000;
    attr.readRights = 0xFF;
    attr.writeRights = 0x10;
    BlkTokenFileAttrTag small = attr;
    std::strcpy(small.name, "F2");
    small.size = 16;
    const Bytes data = {1, 2, 3, 4, 5};
    Bytes out(16, 0);
    uint32_t outLen = 16;
    BlkTokenFileAttrTag info = {};
    const std::string name32 = Pat(Cat({Text("F1"), Bytes(30, 0)}));
    const std::vector<BlkCommandRowTag> rows = {
        {"create, short form",
         [&] { return KvApduFileCreate(slot_, app_, KV_FILE_FORM_SHORT, &attr); },
         {"80 30 " + Pat(app) + " 00 00 2C " + name32 + " 00 01 11 70 00 00 00 FF 00 00 00 10"},
         0,
         nullptr},
        {"create, long form",
         [&] { return KvApduFileCreate(slot_, app_, KV_FILE_FORM_LONG, &small); },
         {"80 30 " + Pat(app) + " 00 00 4C 46 32 " + Pat(Bytes(62, 0)) + " 00 00 00 10 ..."},
         0,
         nullptr},
        {"write beyond 64 KiB",
         [&] { return KvApduFileWrite(slot_, app_, U("F1"), 2, 0x10002, data.data(), 5); },
         {"80 3A 00 01 00 00 0F " + Pat(app) + " 00 02 00 02 46 31 00 05 01 02 03 04 05"},
         0,
         nullptr},
        {"read it back",
         [&] { return KvApduFileRead(slot_, app_, U("F1"), 2, 0x10002, 5, out.data(), &outLen); },
         {"80 38 00 01 00 00 0A " + Pat(app) + " 00 02 00 05 00 02 46 31"},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), data); }},
        {"read at the start",
         [&] {
             outLen = 16;
             return KvApduFileRead(slot_, app_, U("F1"), 2, 0, 4, out.data(), &outLen);
         },
         {"80 38 00 00 00 00 0A " + Pat(app) + " 00 00 00 04 00 02 46 31"},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), Bytes(4, 0)); }},
        {"information",
         [&] { return KvApduFileGetInfo(slot_, app_, U("F1"), 2, &info); },
         {"80 36 " + Pat(app) + " 00 00 02 46 31"},
         0,
         [&] {
             EXPECT_STREQ(info.name, "F1");
             EXPECT_EQ(info.size, 70000u);
             EXPECT_EQ(info.writeRights, 0x10u);
         }},
        {"list",
         [&] {
             outLen = 16;
             return KvApduFileList(slot_, app_, out.data(), &outLen);
         },
         {"80 34 " + Pat(app) + " 00 00 00"},
         0,
         [&] {
             EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen),
                       Cat({Text("F1"), {0}, Text("F2"), {0, 0}}));
         }},
        {"delete",
         [&] { return KvApduFileDelete(slot_, app_, U("F2"), 2); },
         {"80 32 " + Pat(app) + " 00 00 02 46 32"},
         0,
         nullptr},
    };
    RunRows(rows);
}

TEST_F(DriverFileCommands, Containers) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const Bytes app = Be16(app_);
    const Bytes cnt = Be16(cnt_);
    uint32_t id = 0;
    Bytes out(128, 0);
    uint32_t outLen = 128;
    BlkTokenCntInfoTag info;
    const Bytes cert = {0x30, 0x03, 0x02, 0x01, 0x05};
    const std::string name64(64, 'n');
    const std::vector<BlkCommandRowTag> rows = {
        {"create of an existing container opens it",
         [&] { return KvApduCntCreate(slot_, app_, U("C1"), 2, &id); },
         {"80 40 00 00 00 00 04 " + Pat(app) + " 43 31",
          "80 42 00 00 00 00 04 " + Pat(app) + " 43 31"},
         0,
         [&] { EXPECT_EQ(id, cnt_); }},
        {"create with a 64-byte name",
         [&] { return KvApduCntCreate(slot_, app_, U(name64.c_str()), 64, &id); },
         {"80 40 00 00 00 00 42 " + Pat(app) + " " + Pat(Text(name64))},
         0,
         [&] { EXPECT_NE(id, cnt_); }},
        {"a 65-byte name is refused",
         [&] { return KvApduCntCreate(slot_, app_, U(name64.c_str()), 65, &id); },
         {},
         KV_ERR_APDU_BAD_ARG,
         nullptr},
        {"open",
         [&] { return KvApduCntOpen(slot_, app_, U("C1"), 2, &id); },
         {"80 42 00 00 00 00 04 " + Pat(app) + " 43 31"},
         0,
         [&] { EXPECT_EQ(id, cnt_); }},
        {"list",
         [&] { return KvApduCntEnum(slot_, app_, out.data(), &outLen); },
         {"80 46 00 00 00 00 02 " + Pat(app)},
         0,
         [&] {
             EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Cat({Text("C1"), {0}}));
             EXPECT_EQ(outLen, 3u + 65 + 1);
         }},
        {"certificate write, signing side",
         [&] { return KvApduWriteCert(slot_, app_, cnt_, KvKeySpec{2}, cert.data(), 5); },
         {"80 4C 00 00 00 00 0E " + Pat(app) + " " + Pat(cnt) + " 01 00 00 00 05 " + Pat(cert)},
         0,
         nullptr},
        {"certificate read, signing side",
         [&] {
             outLen = 128;
             return KvApduReadCert(slot_, app_, cnt_, KvKeySpec{2}, out.data(), &outLen);
         },
         {"80 4E 01 00 00 00 04 " + Pat(app) + " " + Pat(cnt)},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), cert); }},
        {"certificate read, exchange side (none)",
         [&] {
             outLen = 128;
             return KvApduReadCert(slot_, app_, cnt_, KvKeySpec{1}, out.data(), &outLen);
         },
         {"80 4E 00 00 00 00 04 " + Pat(app) + " " + Pat(cnt)},
         KV_ERR_CARD_BASE | 0x6A82,
         nullptr},
        {"information",
         [&] { return KvApduCntGetInfo(slot_, app_, U("C1"), 2, &info); },
         {"80 4A 00 00 00 00 04 " + Pat(app) + " 43 31"},
         0,
         [&] {
             EXPECT_EQ(+info.signCert, 1);
             EXPECT_EQ(+info.exchCert, 0);
             EXPECT_EQ(+info.signKeyWord, 0u);
         }},
        {"close",
         [&] { return KvApduCntClose(slot_, app_, cnt_); },
         {"80 44 00 00 00 00 04 " + Pat(app) + " " + Pat(cnt)},
         kAnyResult,
         nullptr},
        {"delete",
         [&] { return KvApduCntDelete(slot_, app_, U(name64.c_str()), 64); },
         {"80 48 00 00 00 00 42 ..."},
         0,
         nullptr},
    };
    RunRows(rows);
}

TEST_F(DriverFileCommands, NoContainersListsAsOneZeroByte) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    ASSERT_EQ(KvApduCntDelete(slot_, app_, U("C1"), 2), 0u);
    uint8_t out[8] = {0xEE};
    uint32_t outLen = sizeof out;
    ASSERT_EQ(KvApduCntEnum(slot_, app_, out, &outLen), 0u);
    EXPECT_EQ(outLen, 1u);
    EXPECT_EQ(out[0], 0);
}

}  // namespace
}  // namespace KvDrvSim
