// Device, PIN and application builders against the virtual token.

#include <cstring>

#include "DriverSimFixture.h"
#include "KvSimApdus.h"
#include "crypto/symm/KvSymm.h"
#include "driver/device/KvApduApp.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"

namespace KvDrvSim {
namespace {

class DriverDeviceCommands : public CDriverSimTest {};

TEST_F(DriverDeviceCommands, DeviceCommands) {
    ASSERT_NO_FATAL_FAILURE(Open("version=1.0.0.0"));
    BlkTokenDevInfoTag* info = nullptr;
    Bytes random(3000, 0);
    uint8_t label[] = "LBL";
    const Bytes authData(16, 0x42);
    const std::vector<BlkCommandRowTag> rows = {
        {"device information",
         [&] { return KvApduGetDevInfo(slot_, &info); },
         {"80 04 00 00 00 00 00"},
         0,
         [&] {
             ASSERT_NE(info, nullptr);
             EXPECT_STREQ(info->manufacturer, "vtoken simulator");
             EXPECT_EQ(info->version[0], 1);
             EXPECT_EQ(info->symmCaps, 0x41Eu);
             EXPECT_EQ(info->transferLimit, 2048u);
         }},
        {"device information again, from the cache",
         [&] { return KvApduGetDevInfo(slot_, &info); },
         {},
         0,
         nullptr},
        {"label",
         [&] { return KvApduSetLabel(slot_, label, 3); },
         {"80 02 00 00 00 00 03 4C 42 4C"},
         0,
         nullptr},
        {"label of 33 bytes",
         [&] { return KvApduSetLabel(slot_, random.data(), 33); },
         {},
         KV_ERR_APDU_BAD_ARG,
         nullptr},
        {"random beyond the transfer limit",
         [&] { return KvApduGenRandom(slot_, random.data(), 3000); },
         {"80 50 00 00 00 08 00", "80 50 00 00 00 03 B8"},
         0,
         nullptr},
        {"random, direct",
         [&] { return KvApduGenRandomDirect(slot_, random.data(), 8); },
         {"80 50 00 00 00 00 08"},
         0,
         nullptr},
        {"device authentication, SM4 on version 1",
         [&] { return KvApduDevAuth(slot_, KV_SYMM_SM4, authData.data(), 16, info->version[0]); },
         {"80 10 00 02 00 00 10 " + Pat(authData)},
         kAnyResult,
         nullptr},
        {"device authentication, SM4 on version 2",
         [&] { return KvApduDevAuth(slot_, KV_SYMM_SM4, authData.data(), 16, 2); },
         {"80 10 00 00 00 00 10 " + Pat(authData)},
         kAnyResult,
         nullptr},
        {"device authentication, DES refused",
         [&] { return KvApduDevAuth(slot_, KV_SYMM_DES, authData.data(), 16, 2); },
         {},
         KV_ERR_APDU_BAD_ARG,
         nullptr},
        {"plain 16-byte device key",
         [&] { return KvApduChangeDevAuthKey(slot_, KV_SYMM_SSF33, authData.data(), 16); },
         {"80 12 00 FF 00 00 10 ..."},
         kAnyResult,
         nullptr},
        {"protected device key",
         [&] { return KvApduChangeDevAuthKey(slot_, KV_SYMM_SM1, authData.data(), 12); },
         {"84 12 00 00 00 00 0C ..."},
         kAnyResult,
         nullptr},
        {"protected device key block, version 2",
         [&] { return KvApduChangeDevAuthKeyEx(slot_, KV_SYMM_SM1, authData.data(), 16, 2); },
         {"84 12 00 02 00 00 10 ..."},
         kAnyResult,
         nullptr},
        {"remote-unblock parameters",
         [&] {
             uint8_t out[64];
             uint32_t outLen = sizeof out;
             uint8_t param[64];
             return KvApduGetRemoteAuthParam(slot_, 1, authData.data(), 2, out, &outLen, param);
         },
         {"80 3B 02 00 0C C0 00 04 00 01 00 00 C1 00 02 42 42"},
         kAnyResult,
         nullptr},
        {"remote unblock",
         [&] {
             return KvApduUnblockPinRemote(slot_, 1, KV_HASH_SM3, authData.data(), 1,
                                           authData.data(), 2);
         },
         {"80 3B 03 01 00 00 10 C0 00 04 00 01 00 00 C1 00 01 42 C2 00 02 42 42"},
         kAnyResult,
         nullptr},
    };
    RunRows(rows);

    uint16_t vid = 0, pid = 0;
    EXPECT_EQ(KvTokReadVidPid(slot_, &vid, &pid), 0u);
    EXPECT_NE(vid, 0);
    EXPECT_EQ(KvTokGetSerial(slot_, random.data(), nullptr), KV_ERR_NO_HOOK)
        << "this edition fills no serial-number hook";
}

TEST_F(DriverDeviceCommands, PinAndApplicationCommands) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const Bytes app = Be16(app_);
    uint32_t max = 0, rem = 0, def = 0;
    Bytes list(64, 0);
    uint32_t listLen = 64;
    BlkTokenAppOpenTag open;
    BlkTokenAppRecordTag second = {};
    std::strcpy(second.name, "APP2");
    std::memcpy(second.adminPin, "a2", 2);
    std::memcpy(second.userPin, "u2", 2);
    second.adminTries = 3;
    second.userTries = 5;
    second.createRights = 0x10;
    KvSim::Apdu::Challenge8 challenge = {};
    const std::vector<BlkCommandRowTag> rows = {
        {"PIN information",
         [&] { return KvApduGetPinInfo(slot_, app_, KV_PIN_USER, &rem, &max, &def); },
         {"80 14 00 01 00 00 02 " + Pat(app)},
         0,
         [&] {
             EXPECT_EQ(max, 10u);
             EXPECT_EQ(rem, 10u);
             EXPECT_EQ(def, 1u);
         }},
        {"PIN information of type 5 refused",
         [&] { return KvApduGetPinInfo(slot_, app_, 5, &rem, &max, &def); },
         {},
         KV_ERR_APDU_BAD_ARG,
         nullptr},
        {"verify",
         [&] { return VerifyUser(); },
         {"80 50 00 00 00 00 08", "80 18 00 01 00 00 12 " + Pat(app) + " ..."},
         0,
         nullptr},
        {"change",
         [&] {
             // The new-PIN block as the token expects it, enciphered under the old PIN's key.
             const Bytes apdu = KvSim::Apdu::Change(static_cast<uint16_t>(app_), 1, kUserPin,
                                                    "new-pin", challenge);
             const Bytes block(apdu.begin() + 9, apdu.end() - 4);
             return KvApduChangePin(slot_, app_, KV_PIN_USER,
                                    reinterpret_cast<const uint8_t*>(kUserPin),
                                    static_cast<uint32_t>(std::strlen(kUserPin)), block.data(),
                                    static_cast<uint32_t>(block.size()));
         },
         {"80 50 00 00 00 00 08", "84 16 00 01 00 00 16 " + Pat(app) + " ..."},
         0,
         [&] {
             ASSERT_EQ(KvApduGetPinInfo(slot_, app_, KV_PIN_USER, &rem, &max, &def), 0u);
             EXPECT_EQ(def, 0u) << "the PIN was changed";
         }},
        {"unblock",
         [&] {
             if (KvApduGenRandomDirect(slot_, challenge.data(), 8) != 0) {
                 return 1u;
             }
             const Bytes apdu =
                 KvSim::Apdu::Unblock(static_cast<uint16_t>(app_), kAdminPin, kUserPin, challenge);
             return KvApduUnblockPin(slot_, app_, apdu.data() + 9,
                                     static_cast<uint32_t>(apdu.size() - 9));
         },
         {"80 50 00 00 00 00 08", "84 1A 00 00 00 00 16 " + Pat(app) + " ..."},
         0,
         nullptr},
        {"verify after unblock",
         [&] { return VerifyUser(); },
         {"80 50 00 00 00 00 08", "80 18 00 01 00 00 12 ..."},
         0,
         nullptr},
        {"logout",
         [&] { return KvApduLogout(slot_, app_); },
         {"80 1C 00 00 00 00 02 " + Pat(app)},
         0,
         nullptr},
        {"create",
         [&] { return KvApduAppCreate(slot_, &second); },
         {"80 20 00 00 00 00 50 " + Pat(Text("APP2")) + " ..."},
         0,
         [&] { EXPECT_EQ(second.userTries, 0x05000000u) << "record turned big-endian"; }},
        {"list",
         [&] { return KvApduAppEnum(slot_, list.data(), &listLen); },
         {"80 22 00 00 00 00 00"},
         0,
         [&] {
             EXPECT_EQ(Bytes(list.begin(), list.begin() + listLen),
                       Cat({Text("APP"), {0}, Text("APP2"), {0, 0}}));
         }},
        {"open",
         [&] { return KvApduAppOpen(slot_, reinterpret_cast<const uint8_t*>("APP2"), 4, &open); },
         {"80 26 00 00 00 00 04 " + Pat(Text("APP2"))},
         0,
         [&] {
             EXPECT_EQ(+open.firstWord, 0x10u) << "file-creation rights";
             EXPECT_EQ(+open.byte4, 3);
             EXPECT_EQ(+open.byte5, 5);
             EXPECT_EQ(+open.hasExtra, 0u);
         }},
        {"close",
         [&] { return KvApduAppClose(slot_, open.appId); },
         {"80 28 00 00 00 00 02 " + Pat(Be16(app_ + 1))},
         0,
         nullptr},
        {"delete",
         [&] { return KvApduAppDelete(slot_, reinterpret_cast<const uint8_t*>("APP2"), 4); },
         {"80 24 00 00 00 00 04 " + Pat(Text("APP2"))},
         0,
         nullptr},
        {"delete of a missing application",
         [&] { return KvApduAppDelete(slot_, reinterpret_cast<const uint8_t*>("APP2"), 4); },
         {"80 24 00 00 00 00 04 ..."},
         KV_ERR_CARD_BASE | 0x6A88,
         nullptr},
    };
    RunRows(rows);
}

TEST_F(DriverDeviceCommands, LongOpenAnswer) {
    ASSERT_NO_FATAL_FAILURE(Open("longopen=1"));
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    BlkTokenAppOpenTag open;
    ASSERT_EQ(KvApduAppOpen(slot_, reinterpret_cast<const uint8_t*>("APP"), 3, &open), 0u);
    EXPECT_EQ(+open.hasExtra, 1u);
    EXPECT_EQ(+open.appId, app_);
}

}  // namespace
}  // namespace KvDrvSim
