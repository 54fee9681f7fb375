// Device, PIN and application commands on scripted answers.

#include <cstring>

#include "AnswerCase.h"
#include "crypto/hash/KvHash.h"
#include "driver/device/KvApduApp.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"

namespace KvDrvFake {
namespace {

// A device-information answer with the transfer limit and version given.
Bytes DevInfo(uint16_t limit, uint8_t version = 2, size_t size = 288) {
    Bytes info(size, 0);
    if (size >= 288) {
        info[196] = version;
        std::memcpy(&info[200], Be32(0x41E).data(), 4);
        info[224] = static_cast<uint8_t>(limit >> 8);
        info[225] = static_cast<uint8_t>(limit);
        info[226] = 0;
        info[227] = 3;
        info[230] = 0xAB;
    }
    return info;
}

TEST(DriverAnswers, DeviceInformation) {
    BlkTokenDevInfoTag* info = nullptr;
    std::vector<BlkAnswerCaseTag> cases = {
        {"good answer, numbers in host order",
         {{kOk, DevInfo(1024)}},
         [&] { return KvApduGetDevInfo(kDev, &info); },
         0,
         [&] {
             ASSERT_NE(info, nullptr);
             EXPECT_EQ(info->symmCaps, 0x41Eu);
             EXPECT_EQ(info->transferLimit, 1024u);
             EXPECT_EQ(info->authKind, 3u);
             EXPECT_EQ(info->appDefault1, 0xAB);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x04, 0, 0, 0, 0, 0}));
             EXPECT_FALSE(Sent().back().hooked);
         }},
        {"short answer",
         {{kOk, DevInfo(1024, 2, 287)}},
         [&] { return KvApduGetDevInfo(kDev, &info); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"oversized answer",
         {{kOk, Cat({DevInfo(1024), {0}})}},
         [&] { return KvApduGetDevInfo(kDev, &info); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"limit 0 is raised to one block",
         {{kOk, DevInfo(0)}},
         [&] { return KvApduGetDevInfo(kDev, &info); },
         0,
         [&] { EXPECT_EQ(info->transferLimit, KV_TOK_TRANSFER_MIN); }},
        {"limit 65535 is cut to the answer buffer",
         {{kOk, DevInfo(0xFFFF)}},
         [&] { return KvApduGetDevInfo(kDev, &info); },
         0,
         [&] { EXPECT_EQ(info->transferLimit, KV_TOK_TRANSFER_MAX); }},
        {"status passed on",
         {{0x6A82, {}}},
         [&] { return KvApduGetDevInfo(kDev, &info); },
         KV_ERR_CARD_BASE | 0x6A82,
         nullptr},
    };
    RunCases(cases);
}

TEST(DriverAnswers, DeviceInformationIsCachedOnlyWhenRead) {
    Reset();
    PushStatus(0x6F00);
    BlkTokenDevInfoTag* info = nullptr;
    EXPECT_EQ(KvApduGetDevInfo(kDev, &info), KV_ERR_CARD_BASE | 0x6F00);
    PushStatus(kOk, DevInfo(2048));
    ASSERT_EQ(KvApduGetDevInfo(kDev, &info), 0u);
    ASSERT_EQ(KvApduGetDevInfo(kDev, &info), 0u);
    EXPECT_EQ(Sent().size(), 2u) << "the second read comes from the cache";
    uint8_t copy[288];
    ASSERT_EQ(KvTokCopyDevInfo(kDev, copy), 0u);
    EXPECT_EQ(std::memcmp(copy, info, sizeof copy), 0);
    EXPECT_EQ(KvTokCopyDevInfo(kDev, nullptr), KV_ERR_APDU_BAD_ARG);
}

TEST(DriverAnswers, RandomChunksFollowTheTransferLimit) {
    struct {
        const char* name;
        uint16_t limit;
        uint32_t count;
        std::vector<uint32_t> asked;
    } cases[] = {
        {"limit below the request", 1024, 3000, {2048, 952}},
        {"limit above the request", 4094, 3000, {3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        PushStatus(kOk, DevInfo(c.limit));
        for (uint32_t n : c.asked) {
            PushStatus(kOk, Fill(n, 0x5A));
        }
        Bytes out(c.count, 0);
        ASSERT_EQ(KvApduGenRandom(kDev, out.data(), c.count), 0u);
        EXPECT_EQ(out, Fill(c.count, 0x5A));
        ASSERT_EQ(Sent().size(), c.asked.size() + 1);
        for (size_t i = 0; i < c.asked.size(); ++i) {
            const Bytes& cmd = Sent()[i + 1].command;
            EXPECT_EQ(cmd, (Bytes{0x80, 0x50, 0, 0, 0, static_cast<uint8_t>(c.asked[i] >> 8),
                                  static_cast<uint8_t>(c.asked[i])}));
            EXPECT_TRUE(Sent()[i + 1].hooked);
        }
    }
    Reset();
    PushStatus(kOk, DevInfo(2048));
    PushStatus(kOk, Fill(7, 1));
    uint8_t challenge[8] = {};
    EXPECT_EQ(KvApduGenRandomDirect(kDev, challenge, 8), KV_ERR_INVALID_DATA) << "short answer";
    EXPECT_FALSE(Sent().back().hooked);
    PushStatus(kOk, Fill(9, 1));
    EXPECT_EQ(KvApduGenRandomDirect(kDev, challenge, 8), KV_ERR_INVALID_DATA) << "long answer";
    EXPECT_EQ(KvApduGenRandom(kDev, nullptr, 8), KV_ERR_APDU_BAD_ARG);
}

TEST(DriverAnswers, PinInformationAndApplications) {
    uint32_t rem = 99, max = 99, def = 99;
    BlkTokenAppOpenTag open;
    Bytes list(16, 0xCC);
    uint32_t listLen = 16;
    std::vector<BlkAnswerCaseTag> cases = {
        {"PIN info good",
         {{kOk, {10, 7, 1}}},
         [&] { return KvApduGetPinInfo(kDev, 5, KV_PIN_USER, &rem, &max, &def); },
         0,
         [&] {
             EXPECT_EQ(max, 10u);
             EXPECT_EQ(rem, 7u);
             EXPECT_EQ(def, 1u);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x14, 0, 1, 0, 0, 2, 0, 5}));
         }},
        {"PIN info oversized",
         {{kOk, {10, 7, 0, 0xEE}}},
         [&] { return KvApduGetPinInfo(kDev, 5, KV_PIN_ADMIN, nullptr, nullptr, &def); },
         0,
         [&] { EXPECT_EQ(def, 0u); }},
        {"PIN info short",
         {{kOk, {10, 7}}},
         [&] { return KvApduGetPinInfo(kDev, 5, KV_PIN_USER, &rem, &max, &def); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"application list",
         {{kOk, {'a', 0, 'b', 'c', 0, 0}}},
         [&] { return KvApduAppEnum(kDev, list.data(), &listLen); },
         0,
         [&] {
             EXPECT_EQ(listLen, 6u);
             EXPECT_EQ(Bytes(list.begin(), list.begin() + 6), (Bytes{'a', 0, 'b', 'c', 0, 0}));
         }},
        {"no application (6A88)",
         {{0x6A88, {}}},
         [&] {
             listLen = 16;
             return KvApduAppEnum(kDev, list.data(), &listLen);
         },
         0,
         [&] {
             EXPECT_EQ(listLen, 1u);
             EXPECT_EQ(list[0], 0);
         }},
        {"list without its final NUL",
         {{kOk, {'a', 0, 'b'}}},
         [&] { return KvApduAppEnum(kDev, list.data(), &listLen); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"list longer than the caller's buffer",
         {{kOk, Cat({Fill(20, 'x'), {0, 0}})}},
         [&] {
             listLen = 16;
             return KvApduAppEnum(kDev, list.data(), &listLen);
         },
         KV_ERR_BUFFER_TOO_SMALL,
         [&] { EXPECT_EQ(listLen, 22u); }},
        {"open answer of 10 bytes",
         {{kOk, {0, 0, 0, 0x10, 3, 5, 0, 0, 0x01, 0x02}}},
         [&] { return KvApduAppOpen(kDev, reinterpret_cast<const uint8_t*>("APP"), 3, &open); },
         0,
         [&] {
             EXPECT_EQ(+open.firstWord, 0x10u);
             EXPECT_EQ(+open.byte4, 3);
             EXPECT_EQ(+open.appId, 0x0102);
             EXPECT_EQ(+open.hasExtra, 0u);
         }},
        {"open answer of 12 bytes",
         {{kOk, {0, 0, 0, 0x10, 3, 5, 0, 0, 0x01, 0x02, 0, 0x77}}},
         [&] { return KvApduAppOpen(kDev, reinterpret_cast<const uint8_t*>("APP"), 3, &open); },
         0,
         [&] {
             EXPECT_EQ(+open.hasExtra, 1u);
             EXPECT_EQ(+open.extraValue, 0x77u);
         }},
        {"short open answer leaves the rest zero",
         {{kOk, {0, 0, 0, 1}}},
         [&] { return KvApduAppOpen(kDev, reinterpret_cast<const uint8_t*>("APP"), 3, &open); },
         0,
         [&] {
             EXPECT_EQ(+open.appId, 0);
             EXPECT_EQ(+open.firstWord, 1u);
         }},
    };
    RunCases(cases);
}

TEST(DriverAnswers, RemoteUnblockParameters) {
    const Bytes data = {1, 2, 3};
    Bytes out(8, 0);
    uint32_t outLen = 8;
    uint8_t param[64];
    const Bytes c1 = Cat({{0xC1, 0x00, 0x84}, Fill(4, 0), Fill(64, 0x66), Fill(64, 0)});
    auto call = [&] {
        outLen = 8;
        std::memset(param, 0, sizeof param);
        return KvApduGetRemoteAuthParam(kDev, 0x0102, data.data(), 3, out.data(), &outLen, param);
    };
    std::vector<BlkAnswerCaseTag> cases = {
        {"good",
         {{kOk, Cat({{0xC0, 0, 2, 0xAA, 0xBB}, c1})}},
         call,
         0,
         [&] {
             EXPECT_EQ(outLen, 5u);
             EXPECT_EQ(Bytes(out.begin(), out.begin() + 5), (Bytes{0xC0, 0, 2, 0xAA, 0xBB}));
             EXPECT_EQ(param[0], 0x66);
             EXPECT_EQ(LastSent(),
                       (Bytes{0x80, 0x3B, 2, 0, 13, 0xC0, 0, 4, 1, 2, 0, 0, 0xC1, 0, 3, 1, 2, 3}));
         }},
        {"no C0 tag",
         {{kOk, Cat({{0xC2, 0, 2, 0xAA, 0xBB}, c1})}},
         call,
         KV_ERR_APDU_MALFORMED,
         [&] { EXPECT_EQ(param[0], 0); }},
        {"C0 longer than the answer",
         {{kOk, Cat({{0xC0, 0x10, 0, 0xAA, 0xBB}, c1})}},
         call,
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"C1 cut short",
         {{kOk, Cat({{0xC0, 0, 2, 0xAA, 0xBB}, Bytes(c1.begin(), c1.end() - 1)})}},
         call,
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"too short", {{kOk, {0xC0, 0, 1, 0xAA}}}, call, KV_ERR_APDU_MALFORMED, nullptr},
    };
    RunCases(cases);
    Reset();
    const Bytes big(246, 0);
    EXPECT_EQ(KvApduGetRemoteAuthParam(kDev, 1, big.data(), 246, out.data(), &outLen, param),
              KV_ERR_APDU_BAD_ARG);
    EXPECT_TRUE(Sent().empty());
}

TEST(DriverAnswers, ApplicationRecordPins) {
    BlkTokenAppRecordTag record = {};
    const uint8_t pin16[] = "0123456789abcdef";
    EXPECT_EQ(KvTokAppRecordSetPin(record.userPin, pin16, 16), 0u);
    EXPECT_EQ(std::memcmp(record.userPin, pin16, 16), 0);
    EXPECT_EQ(KvTokAppRecordSetPin(record.adminPin, pin16, 17), KV_ERR_TOK_PIN_TOO_LONG)
        << "a PIN longer than its field is refused, never cut";
    EXPECT_EQ(KvTokAppRecordSetPin(record.adminPin, pin16, 0), KV_ERR_APDU_BAD_ARG);
}

}  // namespace
}  // namespace KvDrvFake
