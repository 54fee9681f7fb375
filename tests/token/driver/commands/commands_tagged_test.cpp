// Tagged 80 33 builders against the virtual token.

#include <cstring>

#include "DriverSimFixture.h"
#include "crypto/symm/KvSymm.h"
#include "OsslCheck.h"
#include "driver/device/KvApduDevice.h"
#include "driver/file/KvApduFile.h"
#include "driver/key/KvApduEngine.h"
#include "driver/key/KvApduKey.h"
#include "driver/key/KvApduSession.h"
#include "driver/tagged/KvApduTagged.h"

namespace KvDrvSim {
namespace {

// Runs each tagged command builder and compares the command bytes the token receives, the result
// code and, for some rows, the decoded answer. Each test opens the device, prepares an
// application, fills a table of rows and hands it to RunRows. The expected patterns are built
// while the table is filled, but the calls and checks are lambdas that run later and capture the
// test's locals by reference. Rows therefore share state: keys, buffers and lengths left by one
// row feed the ones after it, so their order matters.
class DriverTaggedCommands : public CDriverSimTest {};

// In the length bytes, 09 for the media id is tag D0, length 07 and seven data bytes. The E0 row
// carries 22 bytes (tag, length, 20 data) yet is expected in the extended form, 00 00 16, so the
// form does not follow from size alone.
TEST_F(DriverTaggedCommands, DeviceItemsAndApplications) {
    ASSERT_NO_FATAL_FAILURE(Open("longopen=1"));
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const Bytes media = Text("MEDIA-7");
    const Bytes e0 = Bytes(20, 0xE0);
    Bytes out(64, 0);
    // Holds the buffer's capacity going in and the answer's length coming out. The get row asks
    // for 10 bytes but must end up with 7, the length that was set before it.
    uint32_t outLen = 64;
    uint32_t max = 0, rem = 0, def = 0;
    // Zero-filled, so the one-letter name is followed by the 31 zero bytes that the creation
    // pattern expects: the name takes a fixed 32 bytes on the wire.
    BlkTokenAppRecordTag record = {};
    std::strcpy(record.name, "T");
    std::memcpy(record.adminPin, "a", 1);
    std::memcpy(record.userPin, "u", 1);
    record.adminTries = 3;
    record.userTries = 3;
    record.createRights = 0xFF;
    // Filled only in the check of the creation row, which opens the new application to see what
    // the token stored.
    BlkTokenAppOpenTag open;
    const std::vector<BlkCommandRowTag> rows = {
        {"set media id",
         [&] { return KvApduSetMediaId(slot_, media.data(), 7); },
         {"80 33 00 00 09 D0 07 " + Pat(media)},
         0,
         nullptr},
        {"get media id",
         [&] { return KvApduGetMediaId(slot_, 10, out.data(), &outLen); },
         {"80 33 00 00 0C D1 0A " + Pat(Bytes(10, 0))},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), media); }},
        {"set E0",
         [&] { return KvApduSetE0(slot_, e0.data(), 20); },
         {"80 33 00 00 00 00 16 E0 14 " + Pat(e0)},
         0,
         nullptr},
        {"clear E0",
         [&] { return KvApduClearE0(slot_); },
         {"80 33 00 00 00 00 02 E0 00"},
         0,
         nullptr},
        {"device PIN information",
         [&] { return KvApduGetDevPinInfo(slot_, 5, &max, &rem, &def); },
         {"80 33 00 00 00 00 06 E3 04 00 00 00 05"},
         0,
         [&] {
             EXPECT_EQ(max, 10u);
             EXPECT_EQ(rem, 10u);
             EXPECT_EQ(def, 1u);
         }},
        {"tagged application creation",
         [&] { return KvApduAppCreateTlv(slot_, &record, 0, 259); },
         {"80 33 00 00 5A E4 58 54 " + Pat(Bytes(31, 0)) + " ... "},
         0,
         [&] {
             ASSERT_EQ(KvApduAppOpen(slot_, reinterpret_cast<const uint8_t*>("T"), 1, &open), 0u);
             // The unary plus hands EXPECT_EQ a promoted copy instead of a reference to the field.
             // The expected 3 below comes from 259, which is 0x103, cut to its low byte.
             EXPECT_EQ(+open.hasExtra, 1u);
             EXPECT_EQ(+open.extraValue, 3u) << "the low byte of the second value";
         }},
    };
    RunRows(rows);
    BlkTokenDevInfoTag* info = nullptr;
    KvDevSetAttr(slot_, KV_DEV_ATTR_BLOB, nullptr, 0);
    ASSERT_EQ(KvApduGetDevInfo(slot_, &info), 0u);
    // Exactly seven characters are taken, so the comparison depends neither on a terminator nor on
    // what follows in the field.
    EXPECT_EQ(std::string(info->serial, 7), "MEDIA-7") << "the media id is the serial number";
}

// Follows one key object through its life: created with 8 bytes, half filled, measured, read back
// and deleted twice. The second deletion finds nothing and must still return 0.
TEST_F(DriverTaggedCommands, KeyObjects) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    // Needs the application and container ids that exist only after PrepareApp, since the text is
    // built here and not when the rows run.
    const std::string ids = Pat(Cat({Be16(app_), Be16(cnt_)}));
    const Bytes data = {9, 8, 7, 6};
    // One size for each object number: the object created as number 4 with 8 bytes must show up as
    // values[4] == 8, although only 4 bytes were written to it.
    uint32_t values[7] = {};
    Bytes out(16, 0);
    uint32_t outLen = 16;
    const std::vector<BlkCommandRowTag> rows = {
        {"create",
         [&] { return KvApduCreateKeyObj(slot_, app_, cnt_, 4, 8, 0xFF, 0xFF, 0xFF); },
         {"80 33 00 00 17 E5 15 " + ids + " 04 00 00 00 08 00 00 00 FF 00 00 00 FF 00 00 00 FF"},
         0,
         nullptr},
        {"write",
         [&] { return KvApduWriteKeyObj(slot_, app_, cnt_, 4, data.data(), 4); },
         {"80 33 00 00 00 00 10 E8 00 0D " + ids + " 04 00 00 00 04 09 08 07 06"},
         0,
         nullptr},
        {"sizes",
         [&] { return KvApduGetKeyObjInfo(slot_, app_, cnt_, values); },
         {"80 33 00 00 06 E6 04 " + ids},
         0,
         [&] { EXPECT_EQ(values[4], 8u); }},
        {"read",
         [&] { return KvApduReadKeyObj(slot_, app_, cnt_, 4, 4, out.data(), &outLen); },
         {"80 33 00 00 0B E7 09 " + ids + " 04 00 00 00 04"},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), data); }},
        {"delete",
         [&] { return KvApduDeleteKeyObj(slot_, app_, cnt_, KvKeySpec{2}, 4); },
         {"80 33 00 00 08 E9 06 " + ids + " 02 04"},
         0,
         nullptr},
        {"delete again (6A93 is success)",
         [&] { return KvApduDeleteKeyObj(slot_, app_, cnt_, KvKeySpec{2}, 4); },
         {"80 33 00 00 08 E9 06 " + ids + " 02 04"},
         0,
         nullptr},
    };
    RunRows(rows);
}

// The SM2 pair lives in cnt_ and the RSA pair in a container of its own. Both are generated by the
// first two rows, used by the middle ones, and the deletions come last because they remove the
// signing key those rows need.
TEST_F(DriverTaggedCommands, TaggedKeysAndPrivateOperations) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    uint32_t rsaCnt = 0;
    ASSERT_EQ(KvApduCntCreate(slot_, app_, reinterpret_cast<const uint8_t*>("R"), 1, &rsaCnt), 0u);
    const std::string ids = Pat(Cat({Be16(app_), Be16(cnt_)}));
    const std::string rsaIds = Pat(Cat({Be16(app_), Be16(rsaCnt)}));
    BlkAsymKeyTag sm2 = {};
    BlkAsymKeyTag rsa = {};
    const Bytes digest(32, 0xD1);
    uint8_t sig[64];
    uint32_t sigLen = 64;
    Bytes block(256, 0x01);
    // A leading zero byte keeps the block below the 2048-bit modulus, as a raw RSA operation
    // requires; otherwise the public operation could not give the same block back.
    block[0] = 0;
    Bytes out(512, 0);
    uint32_t outLen = 512;
    Bytes cipher(256, 0);
    const Bytes plain(20, 0x44);
    const Bytes big(300, 0x33);
    BlkTokPubKeyTag rsaPub = {};
    Bytes wrapped(256, 0);
    uint32_t wrappedLen = 256;
    uint32_t kid = 0, imported = 0;
    const std::vector<BlkCommandRowTag> rows = {
        {"generate SM2 on the signing side",
         [&] {
             // The side is recoded on the wire: key spec 2 goes out as a final 01 here, and spec 1
             // as 02 in the RSA row below.
             return KvApduGenKeyPairTlv(slot_, app_, cnt_, KV_ASYM_SM2, 256, KvKeySpec{2}, &sm2);
         },
         {"80 33 00 00 0A EA 08 " + ids + " 00 00 81 01"},
         0,
         nullptr},
        {"generate RSA-2048 on the exchange side",
         [&] {
             return KvApduGenKeyPairTlv(slot_, app_, rsaCnt, KV_ASYM_RSA, 2048, KvKeySpec{1}, &rsa);
         },
         {"80 33 00 00 0A EA 08 " + rsaIds + " 00 00 02 02"},
         0,
         [&] {
             EXPECT_EQ(rsa.keyLen, 256u);
             // Copies the leading bytes of the generated key, so both structures must begin with
             // the same layout. The wrapping row further down depends on this copy.
             std::memcpy(&rsaPub, &rsa, sizeof rsaPub);
         }},
        {"tagged SM2 signature of a digest",
         [&] {
             return KvApduSm2SignTlv(slot_, app_, cnt_, KvKeySpec{2}, nullptr, 0, digest.data(), 32,
                                     sig, &sigLen);
         },
         {"80 33 00 00 31 ED 00 2E " + ids + " 00 01 00 00 00 00 00 00 00 20 " + Pat(digest)},
         0,
         [&] { EXPECT_TRUE(OsslSm2Verify(sm2.sm2.x, sm2.sm2.y, digest.data(), sig)); }},
        {"tagged SM2 signature over 300 bytes puts the length in P2",
         [&] {
             // Reset because the previous signature may have changed it. The body is 1 tag byte, 2
             // length bytes and 314 of value, 317 or 0x13D in all: 01 lands in P2 and 3D in the
             // length byte.
             sigLen = 64;
             const Bytes id = Text("1234567812345678");
             return KvApduSm2SignTlv(slot_, app_, cnt_, KvKeySpec{2}, nullptr, 0, big.data(), 300,
                                     sig, &sigLen);
         },
         {"80 33 00 01 3D ED 01 3A " + ids + " 00 01 00 00 00 00 00 00 01 2C ..."},
         kAnyResult,
         nullptr},
        {"tagged RSA operation on 256 bytes, extended form",
         [&] {
             // The value is 4 bytes of ids, 2 of side, 4 of length and the 256-byte block, 266 or
             // 0x10A. With tag and length that makes 269, sent as the extended length 00 01 0D.
             return KvApduPrivKeyOpRsa(slot_, app_, rsaCnt, KvKeySpec{1}, block.data(), 256,
                                       out.data(), &outLen);
         },
         {"80 33 00 00 00 01 0D ED 01 0A " + rsaIds + " 00 00 00 00 01 00 " + Pat(block)},
         0,
         [&] {
             const Bytes result(out.begin(), out.begin() + outLen);
             EXPECT_EQ(OsslRsaPublic(rsa.rsa.n, 256, result), block);
         }},
        {"SM2 encryption to the signing key, then tagged decryption",
         [&] {
             BlkTokPubKeyTag pub;
             std::memcpy(&pub, &sm2, sizeof pub);
             // This row sends two commands, hence two patterns. A failed encryption returns its
             // own code at once, so that stale cipher bytes are not decrypted.
             uint32_t rc = KvApduExtEccEncrypt(slot_, &pub, plain.data(), 20, cipher.data(), 256);
             if (rc != 0) {
                 return rc;
             }
             // x, y, hash, then the cipher bytes, out of the ECCCIPHERBLOB.
             const Bytes raw = Cat({Bytes(cipher.begin() + 32, cipher.begin() + 64),
                                    Bytes(cipher.begin() + 96, cipher.begin() + 160),
                                    Bytes(cipher.begin() + 164, cipher.begin() + 184)});
             // The RSA row left its answer's length here, so the full capacity is restored. The
             // input of 116 bytes is x, y and hash at 32 each plus 20 cipher bytes; the blob's
             // zero padding and its length word at offset 160 are left out.
             outLen = 512;
             return KvApduPrivKeyOpSm2(slot_, app_, cnt_, KvKeySpec{2}, 32, raw.data(), 116,
                                       out.data(), &outLen);
         },
         {"80 7A ...", "80 33 00 00 85 ED 00 82 " + ids + " 00 01 00 00 01 00 ... 00 00 00 14 ..."},
         0,
         [&] { EXPECT_EQ(Bytes(out.begin(), out.begin() + outLen), plain); }},
        {"a 256-byte wrapped key does not fit the tagged import",
         [&] {
             uint32_t rc = KvApduSKeyGenRsa(slot_, app_, rsaCnt, KV_SYMM_SM4, 0, &rsaPub, &kid,
                                            wrapped.data(), &wrappedLen);
             if (rc != 0) {
                 return rc;
             }
             // The import must refuse the 256-byte key before anything is sent: the pattern list
             // holds only the 80 5A command of the wrapping call above.
             return KvApduImportSessionKeyTlv(slot_, app_, rsaCnt, KV_SYMM_SM4, 0, wrapped.data(),
                                              256, &imported);
         },
         {"80 5A ..."},
         KV_ERR_APDU_BAD_ARG,
         nullptr},
        {"delete the certificate of the signing side",
         [&] { return KvApduDeleteKeyPart(slot_, app_, cnt_, KvKeySpec{2}, KV_TOK_PART_CERT); },
         {"80 33 00 00 0A EC 08 " + ids + " 00 00 00 01"},
         0,
         nullptr},
        {"delete the key pair of the signing side",
         [&] { return KvApduDeleteKeyPart(slot_, app_, cnt_, KvKeySpec{2}, KV_TOK_PART_KEY_PAIR); },
         {"80 33 00 00 0A EB 08 " + ids + " 00 00 00 01"},
         0,
         [&] {
             BlkTokPubKeyTag gone;
             // Only the failure matters: with the pair gone there is no public key to export,
             // whatever code the token gives.
             EXPECT_NE(KvApduExportPubKey(slot_, app_, cnt_, KvKeySpec{2}, &gone), 0u);
         }},
    };
    RunRows(rows);
}

// Checks layouts with filler data instead of real keys, which is why the rows take any result and
// have no check of the answer.
TEST_F(DriverTaggedCommands, TaggedImportsSendTheirLayouts) {
    ASSERT_NO_FATAL_FAILURE(Open());
    ASSERT_NO_FATAL_FAILURE(PrepareApp());
    const std::string ids = Pat(Cat({Be16(app_), Be16(cnt_)}));
    Bytes blob(68, 0x42);
    const uint32_t bits = 256;
    // Written in the host's byte order, while the pattern expects 00 00 01 00, so the builder has
    // to convert it. The other 64 bytes stay 0x42 and pass through unchanged.
    std::memcpy(blob.data(), &bits, 4);
    // A fixed part of 372 bytes followed by 16 cipher bytes. The words set below are the three
    // leading ones, the key bits at offset 76 and the cipher length at 368, right before the
    // cipher itself.
    Bytes env(372 + 16, 0);
    const uint32_t words[] = {1, 0x401, 256};
    std::memcpy(env.data(), words, sizeof words);
    const uint32_t cipherLen = 16;
    std::memcpy(&env[76], &bits, 4);
    std::memcpy(&env[368], &cipherLen, 4);
    const Bytes w(16, 0x57);
    // Twenty bytes more than the 1280 that go into one command, so the key data has to be split.
    const Bytes p(1300, 0x50);
    uint32_t kid = 0;
    const std::vector<BlkCommandRowTag> rows = {
        {"plain key pair",
         [&] { return KvApduImportKeyPairTlv(slot_, app_, cnt_, 0x81, blob.data(), 68); },
         {"80 33 00 00 00 00 53 EF 00 50 " + ids + " 00 00 00 81 00 00 00 44 00 00 01 00 " +
          Pat(Bytes(64, 0x42))},
         kAnyResult,
         nullptr},
        {"SM2 envelope, signing side",
         [&] {
             // The 388 bytes handed in shrink on the wire: the pattern announces 0xE4, or 228,
             // bytes after the 12 bytes of ids, header and length, which gives the value length
             // 0xF0.
             return KvApduImportEnvEccKeyTlv(slot_, app_, cnt_, KvKeySpec{2}, 0, env.data(), 388);
         },
         {"80 33 00 00 00 00 F3 EF 00 F0 " + ids +
          " 00 00 03 82 00 00 00 E4 00 00 04 01 00 00 01 00 ..."},
         kAnyResult,
         nullptr},
        {"RSA-4096 envelope in three parts",
         [&] {
             // The second header byte counts the parts 01, 02, 03. The first carries the 16-byte
             // wrapped key, the second 1280 bytes of key data behind two 4-byte words (1288, or
             // 0x508), and the third the remaining 20 bytes with no such words.
             return KvApduImportEnvRsaKeyTlv(slot_, app_, cnt_, KvKeySpec{1}, 2, KV_SYMM_SM4, 0,
                                             w.data(), 16, 4096, p.data(), 1300);
         },
         {"80 33 00 00 00 00 27 EF 00 24 " + ids +
              " 00 01 05 02 00 00 00 18 00 00 04 01 00 00 00 10 " + Pat(w),
          "80 33 00 00 00 05 17 EF 05 14 " + ids +
              " 00 02 05 02 00 00 05 08 00 00 10 00 00 00 05 00 " + Pat(Bytes(1280, 0x50)),
          "80 33 00 00 00 00 23 EF 00 20 " + ids + " 00 03 05 02 00 00 00 14 " +
              Pat(Bytes(20, 0x50))},
         kAnyResult,
         nullptr},
        {"session key, tagged",
         [&] {
             // The key length takes two bytes here, 00 10, so the value is 4 + 4 + 2 + 16 = 26
             // bytes, or 0x1A.
             return KvApduImportSessionKeyTlv(slot_, app_, cnt_, KV_SYMM_SM4, 1, w.data(), 16,
                                              &kid);
         },
         {"80 33 00 00 1D F7 00 1A " + ids + " 00 00 04 02 00 10 " + Pat(w)},
         kAnyResult,
         nullptr},
    };
    RunRows(rows);
}

}  // namespace
}  // namespace KvDrvSim
