// Fingerprint commands on scripted answers.

#include <cstring>

#include "AnswerCase.h"
#include "driver/finger/KvApduFinger.h"

namespace KvDrvFake {
namespace {

Bytes Group(uint8_t type, uint8_t entries, uint8_t length = 0) {
    Bytes g = {static_cast<uint8_t>(length != 0 ? length : 1 + 17 * entries), type};
    for (uint8_t k = 0; k < entries; ++k) {
        g.push_back(static_cast<uint8_t>(k + 1));
        Bytes alias(16, static_cast<uint8_t>('a' + k));
        g.insert(g.end(), alias.begin(), alias.end());
    }
    return g;
}

Bytes Cut(Bytes bytes, size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

TEST(DriverAnswers, FingerprintList) {
    BlkTokFpGroupTag groups[2];
    uint32_t count = 2;
    auto list = [&](uint32_t type, uint32_t room) {
        return [&, type, room] {
            std::memset(groups, 0xEE, sizeof groups);
            count = room;
            return KvApduFpEnum(kDev, 0x0102, type, true, groups, &count);
        };
    };
    std::vector<BlkAnswerCaseTag> cases = {
        {"one type, none enrolled",
         {{0x6A83, {}}},
         list(1, 2),
         0,
         [&] {
             EXPECT_EQ(count, 2u) << "count unchanged";
             EXPECT_EQ(groups[0].type, 1);
             EXPECT_EQ(groups[0].count, 0);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x57, 0x80, 0x01, 3, 1, 2, 1}));
         }},
        {"all types, none enrolled",
         {{0x6A83, {}}},
         list(0xFF, 2),
         0,
         [&] {
             EXPECT_EQ(groups[0].type, 0);
             EXPECT_EQ(groups[1].type, 1);
             EXPECT_EQ(groups[1].count, 0);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x57, 0x80, 0x00, 2, 1, 2}));
         }},
        {"group of 35 bytes",
         {{kOk, Group(1, 2)}},
         list(1, 2),
         0,
         [&] {
             EXPECT_EQ(count, 1u);
             EXPECT_EQ(groups[0].count, 2);
             EXPECT_EQ(groups[0].hasAliases, 1);
             EXPECT_EQ(groups[0].entries[1].index, 2);
             EXPECT_EQ(groups[0].entries[1].alias[15], 'b');
             EXPECT_EQ(groups[0].entries[1].zero, 0);
         }},
        {"group length 34",
         {{kOk, Cat({Group(1, 2, 34), {0}})}},
         list(1, 2),
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"group longer than the answer",
         {{kOk, Cut(Group(1, 2), 1)}},
         list(1, 2),
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"two groups, room for one",
         {{kOk, Cat({Group(1, 1), Group(2, 1)})}},
         list(0xFF, 1),
         KV_ERR_APDU_TOO_LONG,
         nullptr},
        {"two groups",
         {{kOk, Cat({Group(1, 1), Group(2, 3)})}},
         list(0xFF, 2),
         0,
         [&] {
             EXPECT_EQ(count, 2u);
             EXPECT_EQ(groups[1].type, 2);
             EXPECT_EQ(groups[1].count, 3);
         }},
        {"eleven entries", {{kOk, Group(1, 11)}}, list(1, 2), KV_ERR_APDU_TOO_LONG, nullptr},
        {"answer too short",
         {{kOk, Cut(Group(1, 1), 1)}},
         list(1, 2),
         KV_ERR_APDU_MALFORMED,
         nullptr},
    };
    RunCases(cases);
}

TEST(DriverAnswers, FingerprintStatusWords) {
    uint32_t rem = 0, max = 0, def = 0;
    const Bytes credential(24, 7);
    auto cache = [&] {
        return KvApduFpCacheVerify(kDev, 1, 1, KV_HASH_SHA256, credential.data(), 24);
    };
    std::vector<BlkAnswerCaseTag> cases = {
        {"information",
         {{kOk, {0, 5, 0, 3, 1}}},
         [&] { return KvApduFpGetInfo(kDev, 1, 1, true, &rem, &max, &def); },
         0,
         [&] {
             EXPECT_EQ(max, 5u);
             EXPECT_EQ(rem, 3u);
             EXPECT_EQ(def, 2u);
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x57, 1, 0, 4, 0, 1, 1, 3}));
         }},
        {"information short",
         {{kOk, {0, 5, 0, 3}}},
         [&] { return KvApduFpGetInfo(kDev, 1, 1, false, &rem, &max, &def); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"verify falls back when nothing is released",
         {{0x6A86, {}}, {kOk, {}}},
         [&] { return KvApduFpVerify(kDev, 1, 1, true); },
         0,
         [&] {
             ASSERT_EQ(Sent().size(), 2u);
             EXPECT_EQ(Sent()[0].command, (Bytes{0x80, 0x57, 3, 2, 5, 0, 1, 1, 0, 0}));
             EXPECT_EQ(Sent()[1].command, (Bytes{0x80, 0x57, 3, 1, 3, 0, 1, 1}));
         }},
        {"cached credential refused (6A83)",
         {{0x6A83, {}}},
         cache,
         KV_ERR_TOK_FP_CACHE_REFUSED,
         [&] { EXPECT_EQ(LastSent().size(), 5u + 0x1C); }},
        {"cached credential refused (6A8C)",
         {{0x6A8C, {}}},
         cache,
         KV_ERR_TOK_FP_CACHE_REFUSED,
         nullptr},
        {"cached credential wrong (6300)",
         {{0x6300, {}}},
         cache,
         KV_ERR_CARD_BASE | 0x63C0,
         nullptr},
        {"other status passed on", {{0x6982, {}}}, cache, KV_ERR_CARD_BASE | 0x6982, nullptr},
    };
    RunCases(cases);
}

TEST(DriverAnswers, FingerprintPollIsTheLayersPseudoCommand) {
    Reset();
    PushStatus(0x90E1);
    uint8_t answer[16];
    uint32_t length = sizeof answer;
    EXPECT_EQ(KvApduFpPoll(kDev, answer, &length), KV_ERR_CARD_BASE | 0x90E1);
    const uint32_t wait = 1300;
    Bytes expected = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    std::memcpy(&expected[4], &wait, 4);
    EXPECT_EQ(LastSent(), expected);
    EXPECT_TRUE(Sent().back().hooked);
}

}  // namespace
}  // namespace KvDrvFake
