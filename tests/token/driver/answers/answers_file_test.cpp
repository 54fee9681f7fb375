// File and container commands on scripted answers.

#include <cstring>

#include "AnswerCase.h"
#include "driver/file/KvApduFile.h"

namespace KvDrvFake {
namespace {

const uint8_t kName[] = "NAME";

TEST(DriverAnswers, Files) {
    BlkTokenFileAttrTag attr;
    Bytes out(8, 0);
    uint32_t outLen = 8;
    auto info = [&] {
        std::memset(&attr, 0x11, sizeof attr);
        return KvApduFileGetInfo(kDev, 0x0102, kName, 4, &attr);
    };
    std::vector<BlkAnswerCaseTag> cases = {
        {"information",
         {{kOk, Cat({Be32(100), Be32(0xFF), Be32(0x10)})}},
         info,
         0,
         [&] {
             EXPECT_STREQ(attr.name, "NAME");
             EXPECT_EQ(attr.size, 100u);
             EXPECT_EQ(attr.readRights, 0xFFu);
             EXPECT_EQ(attr.writeRights, 0x10u);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x36, 1, 2, 0, 0, 4, 'N', 'A', 'M', 'E'}));
         }},
        {"information of 11 bytes",
         {{kOk, Fill(11, 0)}},
         info,
         KV_ERR_APDU_MALFORMED,
         [&] { EXPECT_EQ(attr.size, 0x11111111u) << "record unchanged"; }},
        {"information of 13 bytes",
         {{kOk, Fill(13, 0)}},
         info,
         KV_ERR_APDU_MALFORMED,
         [&] { EXPECT_EQ(attr.size, 0x11111111u); }},
        {"read",
         {{kOk, {1, 2, 3}}},
         [&] { return KvApduFileRead(kDev, 1, kName, 4, 0x10005, 8, out.data(), &outLen); },
         0,
         [&] {
             EXPECT_EQ(outLen, 3u);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x38, 0, 1, 0, 0, 12, 0, 1, 0, 5, 0, 8, 0, 4, 'N',
                                          'A', 'M', 'E'}));
         }},
        {"read answer longer than asked",
         {{kOk, Fill(9, 0)}},
         [&] {
             outLen = 8;
             return KvApduFileRead(kDev, 1, kName, 4, 0, 8, out.data(), &outLen);
         },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"file list",
         {{kOk, {'f', 0, 0}}},
         [&] {
             outLen = 8;
             return KvApduFileList(kDev, 1, out.data(), &outLen);
         },
         0,
         [&] { EXPECT_EQ(outLen, 3u); }},
    };
    RunCases(cases);
}

TEST(DriverAnswers, Containers) {
    uint32_t cnt = 0;
    BlkTokenCntInfoTag info;
    Bytes out(16, 0);
    uint32_t outLen = 16;
    auto getInfo = [&] { return KvApduCntGetInfo(kDev, 1, kName, 4, &info); };
    std::vector<BlkAnswerCaseTag> cases = {
        {"create",
         {{kOk, {0, 7}}},
         [&] { return KvApduCntCreate(kDev, 1, kName, 4, &cnt); },
         0,
         [&] { EXPECT_EQ(cnt, 7u); }},
        {"create of an existing container opens it",
         {{0x6E02, {}}, {kOk, {0, 9}}},
         [&] { return KvApduCntCreate(kDev, 1, kName, 4, &cnt); },
         0,
         [&] {
             EXPECT_EQ(cnt, 9u);
             ASSERT_EQ(Sent().size(), 2u);
             EXPECT_EQ(Sent()[1].command,
                       (Bytes{0x80, 0x42, 0, 0, 0, 0, 6, 0, 1, 'N', 'A', 'M', 'E'}));
         }},
        {"open with a short answer",
         {{kOk, {7}}},
         [&] { return KvApduCntOpen(kDev, 1, kName, 4, &cnt); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"no containers (6A94)",
         {{0x6A94, {}}},
         [&] { return KvApduCntEnum(kDev, 1, out.data(), &outLen); },
         0,
         [&] {
             EXPECT_EQ(outLen, 1u);
             EXPECT_EQ(out[0], 0);
         }},
        {"information of 19 bytes",
         {{kOk, Cat({{5}, Be32(1), Be32(0x100), {1, 0}, Be32(3), Be32(4)})}},
         getInfo,
         0,
         [&] {
             EXPECT_EQ(+info.signKeyWord, 1u);
             EXPECT_EQ(+info.exchKeyWord, 0x100u);
             EXPECT_EQ(info.signCert, 1);
             EXPECT_EQ(+info.word15, 4u);
         }},
        {"information of 11 bytes",
         {{kOk, Cat({{5}, Be32(1), Be32(2), {0, 1}})}},
         getInfo,
         0,
         [&] {
             EXPECT_EQ(info.exchCert, 1);
             EXPECT_EQ(+info.word11, 0u);
         }},
        {"information of 20 bytes",
         {{kOk, Fill(20, 1)}},
         getInfo,
         KV_ERR_APDU_MALFORMED,
         [&] { EXPECT_EQ(+info.signKeyWord, 0u) << "record left cleared"; }},
        {"certificate",
         {{kOk, Cat({Be32(3), {7, 8, 9}})}},
         [&] {
             outLen = 16;
             return KvApduReadCert(kDev, 1, 2, KvKeySpec{1}, out.data(), &outLen);
         },
         0,
         [&] {
             EXPECT_EQ(outLen, 3u);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x4E, 0, 0, 0, 0, 4, 0, 1, 0, 2}));
         }},
        {"certificate length beyond the answer",
         {{kOk, Cat({Be32(4), {7, 8, 9}})}},
         [&] { return KvApduReadCert(kDev, 1, 2, KvKeySpec{2}, out.data(), &outLen); },
         KV_ERR_APDU_MALFORMED,
         [&] { EXPECT_EQ(LastSent()[2], 1) << "signing side P1 01"; }},
        {"certificate answer without its length",
         {{kOk, {0, 0, 3}}},
         [&] { return KvApduReadCert(kDev, 1, 2, KvKeySpec{2}, out.data(), &outLen); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
    };
    RunCases(cases);
}

TEST(DriverAnswers, NamesAreCheckedBeforeSending) {
    Reset();
    const Bytes name64(64, 'c');
    const Bytes name65(65, 'c');
    uint32_t cnt = 0;
    EXPECT_EQ(KvApduCntCreate(kDev, 1, name65.data(), 65, &cnt), KV_ERR_APDU_BAD_ARG);
    EXPECT_EQ(KvApduCntDelete(kDev, 1, name64.data(), 0), KV_ERR_APDU_BAD_ARG);
    EXPECT_EQ(KvApduCntOpen(kDev, 1, name64.data(), 64, nullptr), KV_ERR_APDU_BAD_ARG);
    EXPECT_EQ(KvApduWriteCert(kDev, 1, 1, KvKeySpec{1}, nullptr, 10), KV_ERR_APDU_BAD_ARG);
    EXPECT_TRUE(Sent().empty());
    PushStatus(kOk, {0, 1});
    EXPECT_EQ(KvApduCntCreate(kDev, 1, name64.data(), 64, &cnt), 0u);
    EXPECT_EQ(LastSent()[6], 66) << "Lc of a 64-byte name";
}

}  // namespace
}  // namespace KvDrvFake
