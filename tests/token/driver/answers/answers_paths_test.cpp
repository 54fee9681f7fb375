// Which transmit path each builder takes: the edition's hooked path or the device layer
// directly. The last command a builder sends is checked.

#include <cstring>
#include <memory>

#include "AnswerCase.h"
#include "crypto/symm/KvSymm.h"
#include "driver/device/KvApduApp.h"
#include "driver/device/KvApduDevice.h"
#include "driver/device/KvApduPin.h"
#include "driver/file/KvApduFile.h"
#include "driver/finger/KvApduFinger.h"
#include "driver/key/KvApduEngine.h"
#include "driver/key/KvApduKey.h"
#include "driver/key/KvApduSession.h"
#include "driver/tagged/KvApduTagged.h"

namespace KvDrvFake {
namespace {

// Each row calls one builder with arguments good enough to get a command out, then compares the
// hooked flag the fake recorded with the one expected. Results are ignored: no answers are
// scripted here, so a builder may well fail after sending, and that does not matter for the path.
// A builder moved to another path needs its flag changed here.
TEST(DriverPaths, EachBuilderTakesItsPath) {
    static const uint8_t d[64] = {1};
    uint8_t out[64];
    // Room on input and answer length on output for the builders that return bytes, so its value
    // does not survive a call.
    uint32_t outLen = sizeof out;
    // A shared sink for ids, counts and PIN figures. No row reads it back.
    uint32_t w = 0;
    // make_unique value-initialises the block, so the fields not set below are zero rather than
    // leftover memory.
    auto sm2 = std::make_unique<BlkTokPubKeyTag>();
    sm2->algorithm = KV_ASYM_SM2;
    sm2->keyLen = 32;
    auto rsa = std::make_unique<BlkTokPubKeyTag>();
    rsa->algorithm = KV_ASYM_RSA;
    // Key lengths are in bytes: 128 stands for a 1024-bit modulus, as 32 above does for a 256-bit
    // SM2 coordinate.
    rsa->keyLen = 128;
    rsa->rsa.eLen = 3;
    auto key = std::make_unique<BlkAsymKeyTag>();
    BlkTokenAppRecordTag record = {};
    BlkTokCipherParamTag param = {KV_SYMM_SM4, 0, 0, {}, 0};
    BlkTokFpEnrolTag enrol = {};
    struct {
        // Goes into the failure trace, the only way to tell which row of the loop failed.
        const char* name;
        // The lambdas capture the locals above by reference, so all rows work on the same buffers
        // and a row must not rely on what an earlier one left there.
        std::function<void()> call;
        bool hooked;
    } rows[] = {
        {"80 02", [&] { KvApduSetLabel(kDev, d, 3); }, false},
        {"80 10", [&] { KvApduDevAuth(kDev, KV_SYMM_SM4, d, 16, 2); }, true},
        {"84 12", [&] { KvApduChangeDevAuthKey(kDev, KV_SYMM_SM4, d, 20); }, true},
        {"84 12 ex", [&] { KvApduChangeDevAuthKeyEx(kDev, KV_SYMM_SM4, d, 20, 2); }, true},
        {"80 3B 02", [&] { KvApduGetRemoteAuthParam(kDev, 1, d, 4, out, &outLen, out); }, true},
        {"80 3B 03", [&] { KvApduUnblockPinRemote(kDev, 1, KV_HASH_SM3, d, 4, d, 4); }, true},
        {"80 14", [&] { KvApduGetPinInfo(kDev, 1, 1, &w, &w, &w); }, false},
        {"80 18", [&] { KvApduVerifyPinPlain(kDev, 1, 1, d, 16); }, true},
        {"84 1A", [&] { KvApduUnblockPin(kDev, 1, d, 20); }, true},
        {"80 1C", [&] { KvApduLogout(kDev, 1); }, false},
        {"80 20", [&] { KvApduAppCreate(kDev, &record); }, true},
        {"80 22", [&] { KvApduAppEnum(kDev, out, &outLen); }, false},
        {"80 24", [&] { KvApduAppDelete(kDev, d, 1); }, false},
        {"80 28", [&] { KvApduAppClose(kDev, 1); }, false},
        {"80 40", [&] { KvApduCntCreate(kDev, 1, d, 1, &w); }, false},
        {"80 4C", [&] { KvApduWriteCert(kDev, 1, 1, KvKeySpec{1}, d, 4); }, false},
        {"80 54", [&] { KvApduGenRsaKeyPair(kDev, 1, 1, 1024, key.get()); }, false},
        {"80 70", [&] { KvApduGenEccKeyPair(kDev, 1, 1, 256, key.get()); }, false},
        {"80 88", [&] { KvApduExportPubKey(kDev, 1, 1, KvKeySpec{1}, sm2.get()); }, true},
        {"80 58", [&] { KvApduRsaSignHash(kDev, 1, 1, 1, KV_HASH_SHA1, d, 16, out, &outLen); },
         true},
        {"80 74", [&] { KvApduSm2SignHash(kDev, 1, 1, 1, nullptr, 0, d, 32, out, &outLen); }, true},
        {"80 56", [&] { KvApduImportEnvRsaKeyPair(kDev, 1, 1, KV_SYMM_SM4, 0, d, 8, 1024, d, 8); },
         true},
        {"80 5A",
         [&] { KvApduSKeyGenRsa(kDev, 1, 1, KV_SYMM_SM4, 0, rsa.get(), &w, out, &outLen); }, true},
        {"80 78", [&] { KvApduSKeyGenSm2(kDev, 1, 1, KV_SYMM_SM4, 0, sm2.get(), &w, out, 200); },
         true},
        {"80 5C", [&] { KvApduSKeyExportRsa(kDev, 1, 1, 1, rsa.get(), out, &outLen); }, false},
        {"80 80", [&] { KvApduSKeyExportSm2(kDev, 1, 1, 1, sm2.get(), out, 200); }, false},
        {"80 A2", [&] { KvApduImportSessionKey(kDev, 1, 1, KV_SYMM_SM4, 0, d, 16, &w); }, true},
        {"80 A0", [&] { KvApduImportSessionKeySm2(kDev, 1, 1, KV_SYMM_SM4, 0, d, 16, &w); }, true},
        {"80 C4", [&] { KvApduSKeyDestroy(kDev, 1, 1, 1); }, false},
        {"80 A4", [&] { KvApduEncryptInit(kDev, 1, 1, 1, &param); }, false},
        {"80 B4", [&] { KvApduDigestInit(kDev, KV_HASH_SHA1, nullptr, nullptr, 0); }, false},
        {"80 82", [&] { KvApduSm2AgreeGenData(kDev, 1, 1, KV_SYMM_SM4, 0, d, 2, &w, key.get()); },
         false},
        {"80 7A", [&] { KvApduExtEccEncrypt(kDev, sm2.get(), d, 4, out, 200); }, false},
        {"D0", [&] { KvApduSetMediaId(kDev, d, 4); }, true},
        {"D1", [&] { KvApduGetMediaId(kDev, 4, out, &outLen); }, false},
        {"E0", [&] { KvApduSetE0(kDev, d, 4); }, true},
        {"E0 clear", [&] { KvApduClearE0(kDev); }, true},
        {"E3", [&] { KvApduGetDevPinInfo(kDev, 0, &w, &w, &w); }, false},
        {"E4", [&] { KvApduAppCreateTlv(kDev, &record, 0, 259); }, true},
        {"E5", [&] { KvApduCreateKeyObj(kDev, 1, 1, 1, 8, 0xFF, 0xFF, 0xFF); }, false},
        {"E9", [&] { KvApduDeleteKeyObj(kDev, 1, 1, KvKeySpec{1}, 1); }, false},
        {"EA", [&] { KvApduGenKeyPairTlv(kDev, 1, 1, KV_ASYM_SM2, 256, KvKeySpec{1}, key.get()); },
         false},
        {"EB", [&] { KvApduDeleteKeyPart(kDev, 1, 1, KvKeySpec{1}, KV_TOK_PART_KEY_PAIR); }, false},
        {"ED sign",
         [&] { KvApduSm2SignTlv(kDev, 1, 1, KvKeySpec{1}, nullptr, 0, d, 32, out, &outLen); },
         true},
        {"ED RSA", [&] { KvApduPrivKeyOpRsa(kDev, 1, 1, KvKeySpec{1}, d, 16, out, &outLen); },
         true},
        {"EF", [&] { KvApduImportKeyPairTlv(kDev, 1, 1, 0, d, 8); }, true},
        {"F7", [&] { KvApduImportSessionKeyTlv(kDev, 1, 1, KV_SYMM_SM4, 0, d, 16, &w); }, true},
        {"80 57 00",
         [&] {
             BlkTokFpGroupTag g[2];
             // Here w is an input too: the capacity of g in entries. Earlier rows may have written
             // to it, so it is set again right before the call.
             w = 2;
             KvApduFpEnum(kDev, 1, 1, true, g, &w);
         },
         true},
        {"80 57 02", [&] { KvApduFpRegister(kDev, 1, 1, 1, &enrol); }, true},
        {"80 57 04", [&] { KvApduFpDelete(kDev, 1, 1, 1); }, true},
        {"80 57 05", [&] { KvApduFpCancel(kDev); }, false},
        {"80 57 0B", [&] { KvApduFpSetAlias(kDev, 1, 1, 1, d, 4); }, false},
        {"80 57 0D", [&] { KvApduFpCacheVerify(kDev, 1, 1, KV_HASH_SHA256, d, 24); }, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the commands of the previous row. Without it, a builder that sent nothing would be
        // judged by its predecessor's last command.
        Reset();
        // Restores the full 64 bytes of room, since a previous builder may have stored a shorter
        // answer length that would make this one refuse its output.
        outLen = sizeof out;
        row.call();
        // Guards back() below, which is undefined on an empty list. Being an ASSERT, it also ends
        // the test at the first row that sends nothing, so later rows stay unchecked.
        ASSERT_FALSE(Sent().empty());
        // The last command counts because a builder may send a preparatory one first:
        // KvApduGenRandom, for instance, sends a direct 80 04 before its hooked step.
        EXPECT_EQ(Sent().back().hooked, row.hooked);
    }
}

// Every call has one bad argument and must return KV_ERR_APDU_BAD_ARG. Reset runs once, so the
// single check at the end covers all of the calls together.
TEST(DriverPaths, PinBuildersRefuseBeforeSending) {
    Reset();
    const uint8_t block[16] = {};
    EXPECT_EQ(KvApduVerifyPinPlain(kDev, 1, 1, block, 15), KV_ERR_APDU_BAD_ARG)
        << "the command's fixed length byte counts a 16-byte block";
    // The block has the right size this time, so the refusal comes from the PIN type: 5 is out of
    // range, while 1 is accepted in the table above.
    EXPECT_EQ(KvApduVerifyPinPlain(kDev, 1, 5, block, 16), KV_ERR_APDU_BAD_ARG);
    // Changing a PIN also refuses type 3. The next call uses type 1, which leaves the null block
    // with a length of 4 as the reason.
    EXPECT_EQ(KvApduChangePin(kDev, 1, 3, block, 4, block, 16), KV_ERR_APDU_BAD_ARG);
    EXPECT_EQ(KvApduChangePin(kDev, 1, 1, nullptr, 4, block, 16), KV_ERR_APDU_BAD_ARG);
    uint8_t key[16];
    // A PIN of length zero yields no key, although the pointer itself is valid.
    EXPECT_EQ(KvTokPinKey(block, 0, key), KV_ERR_APDU_BAD_ARG);
    // The refusals have to come before any transmission, because a malformed PIN command that
    // reached a token could cost a try.
    EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace KvDrvFake
