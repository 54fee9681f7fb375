// Fingerprint builders against a virtual token with a sensor.

#include <cstring>

#include "DriverSimFixture.h"
#include "platform/base/KvResult.h"
#include "driver/finger/KvApduFinger.h"

namespace KvDrvSim {
namespace {

class DriverFingerCommands : public CDriverSimTest {
protected:
    // Polls until the running operation ends; its final result.
    uint32_t PollToEnd() {
        for (int i = 0; i < 200; ++i) {
            uint8_t answer[64];
            uint32_t length = sizeof answer;
            const uint32_t rc = KvApduFpPoll(slot_, answer, &length);
            if ((rc & 0xFFFFFFF0u) != (KV_ERR_CARD_BASE | 0x90E0) && rc != 0xE06190F0u) {
                return rc;
            }
        }
        return 0xFFFFFFFF;
    }
};

TEST_F(DriverFingerCommands, EnrolListAndDelete) {
    ASSERT_NO_FATAL_FAILURE(Open("fingerprint=1"));
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const std::string app = Pat(Be16(app_));
    BlkTokFpEnrolTag enrol = {};
    std::strcpy(enrol.alias, "left");
    enrol.value1 = 0x0102;
    enrol.value2 = 0x0304;
    BlkTokFpGroupTag groups[2];
    uint32_t count = 2;
    uint32_t rem = 0, max = 0, def = 0;
    const Bytes alias = Cat({Text("left"), Bytes(12, 0)});
    const std::vector<BlkCommandRowTag> rows = {
        {"list with none enrolled",
         [&] { return KvApduFpEnum(slot_, app_, 1, true, groups, &count); },
         {"80 57 80 01 03 " + app + " 01"},
         0,
         [&] {
             EXPECT_EQ(count, 2u);
             EXPECT_EQ(groups[0].type, 1);
             EXPECT_EQ(groups[0].count, 0);
         }},
        {"enrol",
         [&] {
             const uint32_t rc = KvApduFpRegister(slot_, app_, 1, 3, &enrol);
             if (rc != (KV_ERR_CARD_BASE | 0x90E0)) {
                 return rc;
             }
             for (int touch = 0; touch < 3; ++touch) {
                 Ctl("finger 1-2 ok");
             }
             return PollToEnd();
         },
         {"80 57 02 01 18 " + app + " 01 03 " + Pat(alias) + " 01 02 03 04"},
         0,
         nullptr},
        {"list",
         [&] { return KvApduFpEnum(slot_, app_, 1, true, groups, &count); },
         {"80 57 80 01 03 " + app + " 01"},
         0,
         [&] {
             EXPECT_EQ(count, 1u);
             EXPECT_EQ(groups[0].count, 1);
             EXPECT_EQ(groups[0].entries[0].index, 3);
             EXPECT_EQ(Bytes(groups[0].entries[0].alias, groups[0].entries[0].alias + 16), alias);
         }},
        {"alias",
         [&] {
             const Bytes longer = Text("right-index-finger");
             return KvApduFpSetAlias(slot_, app_, 1, 3, longer.data(),
                                     static_cast<uint32_t>(longer.size()));
         },
         {"80 57 0B 01 14 " + app + " 01 03 " + Pat(Text("right-index-fing"))},
         0,
         nullptr},
        {"information",
         [&] { return KvApduFpGetInfo(slot_, app_, 1, false, &rem, &max, &def); },
         {"80 57 01 00 04 " + app + " 01 00"},
         0,
         [&] { EXPECT_GT(max, 0u); }},
        {"verify",
         [&] {
             const uint32_t rc = KvApduFpVerify(slot_, app_, 1, false);
             if (rc != (KV_ERR_CARD_BASE | 0x90E0)) {
                 return rc;
             }
             Ctl("finger 1-2 ok");
             return PollToEnd();
         },
         {"80 57 03 01 03 " + app + " 01"},
         0,
         nullptr},
        {"verify asking for the released value",
         [&] {
             const uint32_t rc = KvApduFpVerify(slot_, app_, 1, true);
             Ctl("finger 1-2 ok");
             return rc == (KV_ERR_CARD_BASE | 0x90E0) ? PollToEnd() : rc;
         },
         {"80 57 03 02 05 " + app + " 01 00 00"},
         0,
         nullptr},
        {"cancel", [&] { return KvApduFpCancel(slot_); }, {"80 57 05 00 00"}, kAnyResult, nullptr},
        {"cached credential of an unknown hash",
         [&] {
             const Bytes credential(24, 1);
             return KvApduFpCacheVerify(slot_, app_, 1, KV_HASH_MD5, credential.data(), 24);
         },
         {"80 57 0D 00 1C " + app + " 01 FF " + Pat(Bytes(24, 1))},
         KV_ERR_TOK_FP_CACHE_REFUSED,
         nullptr},
        {"delete one",
         [&] { return KvApduFpDelete(slot_, app_, 1, 3); },
         {"80 57 04 01 04 " + app + " 01 03"},
         0,
         nullptr},
        {"delete all of a type",
         [&] { return KvApduFpDelete(slot_, app_, 1, KV_FP_INDEX_ALL); },
         {"80 57 04 00 03 " + app + " 01"},
         kAnyResult,
         nullptr},
    };
    RunRows(rows);
}

}  // namespace
}  // namespace KvDrvSim
