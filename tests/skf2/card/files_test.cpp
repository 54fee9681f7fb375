// Binary files, applications, containers and key files on a scripted card: the commands in
// their order, and where each operation stops.
#include <gtest/gtest.h>

#include "skf2/card/Skf2BinFile.h"
#include "skf2/card/Skf2Files.h"
#include "Skf2ScriptedCard.h"

using namespace Skf2Test;

namespace {

// A card that answers GET CHALLENGE with 8 bytes and, for the commands whose instruction byte
// is listed, a given answer; everything else 9000.
void Answer(CSkf2ScriptedCard& card, std::vector<std::pair<std::string, CardAnswer>> byPrefix) {
    // The list is captured by copy because the responder outlives this call. The first matching
    // prefix wins, and the list is tried before the challenge rule, so a test can override that
    // answer as well.
    card.responder = [byPrefix](const Bytes& cmd) {
        const std::string hex = ToHex(cmd);
        for (const auto& [prefix, answer] : byPrefix) {
            if (hex.compare(0, prefix.size(), prefix) == 0) {
                return answer;
            }
        }
        if (cmd[1] == 0x84) {
            return Ok(Bytes(cmd[4], 0x11));
        }
        return Ok();
    };
}

// The commands without the cryptograms of directory authentication.
std::vector<std::string> Shapes(const CSkf2ScriptedCard& card) {
    std::vector<std::string> out;
    for (const std::string& c : card.Log()) {
        // Ten hex digits are the five header bytes of the authentication command. Its 8-byte
        // cryptogram is dropped, so tests can compare the order of commands without computing it.
        out.push_back(c.compare(0, 10, "0082000008") == 0 ? "auth" : c);
    }
    return out;
}

TEST(Skf2BinFile, WriteInPiecesBehindTheHeader) {
    CSkf2ScriptedCard card;
    const Bytes data = Random(300);
    ASSERT_EQ(0, ZQ_WriteBinFile(card.handle(), data.data(), 300));
    // The file starts with a two-byte big-endian length, 300 = 0x012c, and the data follow at
    // offset 2. P1 and P2 hold the offset: pieces of 128 land at 0x0002 and 0x0082, and the last
    // 44 (0x2c) at 0x0102.
    const std::vector<std::string> log = card.Log();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("00d6000002012c", log[0]);
    EXPECT_EQ(ToHex(Cat(Hex("00d6000280"), Bytes(data.begin(), data.begin() + 128))), log[1]);
    EXPECT_EQ(ToHex(Cat(Hex("00d6008280"), Bytes(data.begin() + 128, data.begin() + 256))), log[2]);
    EXPECT_EQ(ToHex(Cat(Hex("00d601022c"), Bytes(data.begin() + 256, data.end()))), log[3]);

    card.Clear();
    // The header is accepted and the first piece refused, so the call must end after two commands.
    card.Queue({Ok(), Sw(0x6A82)});
    EXPECT_EQ(-1, ZQ_WriteBinFile(card.handle(), data.data(), 300));
    EXPECT_EQ(2u, card.commands.size());
    // With the two-byte header 65,535 bytes run past the last offset. data holds just 300 bytes,
    // so the refusal has to come before they are read.
    EXPECT_EQ(-1, ZQ_WriteBinFile(card.handle(), data.data(), 0xFFFF));
}

TEST(Skf2BinFile, ReadTheHeaderThenThePieces) {
    const Bytes data = Random(144);
    CSkf2ScriptedCard card;
    card.Queue({Ok(Hex("0090")), Ok(Bytes(data.begin(), data.begin() + 128)),
                Ok(Bytes(data.begin() + 128, data.end()))});
    Bytes out(200);
    // The length goes in as the buffer's capacity and comes out as the length from the file's
    // header, 0x0090 = 144, read as 128 and 16 bytes.
    int len = 200;
    ASSERT_EQ(0, ZQ_ReadBinFile(card.handle(), out.data(), &len));
    EXPECT_EQ(144, len);
    EXPECT_EQ(data, Bytes(out.begin(), out.begin() + 144));
    EXPECT_EQ((std::vector<std::string>{"00b0000002", "00b0000280", "00b0008210"}), card.Log());

    // The length is set once the header has been read and found valid, so a buffer that is too
    // small or a short piece fails with 144 already reported. A header of ffff or a refused one
    // leaves the caller's value alone.
    struct Case {
        const char* name;
        std::vector<CardAnswer> answers;
        bool buffer;
        int capacity;
        int rc;
        int len;  // after the call (the capacity when untouched)
    } const cases[] = {
        {"never written", {Ok(Hex("ffff"))}, true, 200, -1, 200},
        {"length only", {Ok(Hex("0090"))}, false, 0, 0, 144},
        {"longer than the buffer", {Ok(Hex("0090"))}, true, 143, -1, 144},
        {"a short piece", {Ok(Hex("0090")), Ok(Random(100))}, true, 200, -1, 144},
        {"header refused", {Sw(0x6986)}, true, 200, -1, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard k;
        for (const CardAnswer& a : c.answers) {
            k.Queue(a);
        }
        // Without a buffer the incoming value does not matter; 7 is there to show that it is
        // neither used as a capacity nor left in place.
        int n = c.buffer ? c.capacity : 7;
        EXPECT_EQ(c.rc, ZQ_ReadBinFile(k.handle(), c.buffer ? out.data() : nullptr, &n));
        EXPECT_EQ(c.len, n);
    }
}

TEST(Skf2BinFile, OffsetsAndPartialTransfers) {
    CSkf2ScriptedCard card;
    // The first answer is for the SELECT, the next two are full pieces, and the third piece is
    // refused. The call fails, yet done reports the 2 × 128 = 256 bytes that arrived.
    card.Queue({Ok(), Ok(Random(128)), Ok(Random(128)), Sw(0x6B00)});
    Bytes out(400);
    uint32_t done = 99;
    EXPECT_EQ(-1, ZQ_ReadBinFile_ex(card.handle(), 2, 0x10, 400, out.data(), &done));
    EXPECT_EQ(256u, done);
    EXPECT_EQ(
        (std::vector<std::string>{"00a40200020023", "00b0001080", "00b0009080", "00b0011080"}),
        card.Log());

    CSkf2ScriptedCard noFile;
    noFile.Queue(Sw(0x6A82));
    // A value no transfer here would give, so that the 0 below proves done is written even when
    // the file cannot be selected.
    done = 99;
    EXPECT_EQ(-1, ZQ_WriteBinFile_ex(noFile.handle(), 0, 0, out.data(), 10, &done));
    EXPECT_EQ(0u, done);

    CSkf2ScriptedCard writer;
    const Bytes data = Random(130);
    // File number 9 is 0021 + 9 = 002a. From 0xFF00 the first 128 bytes end at 0xFF7F, and the
    // other two go to 0xFF80, still within range.
    ASSERT_EQ(0, ZQ_WriteBinFile_ex(writer.handle(), 9, 0xFF00, data.data(), 130, &done));
    EXPECT_EQ(130u, done);
    EXPECT_EQ("00a4020002002a", writer.Log()[0]);
    EXPECT_EQ(ToHex(Cat(Hex("00d6ff8002"), Bytes(data.begin() + 128, data.end()))),
              writer.Log()[2]);

    // Nothing reaches beyond offset 65,535.
    CSkf2ScriptedCard far;
    EXPECT_EQ(-1, ZQ_ReadBinFile_ex(far.handle(), 0, 0x10000, 1, out.data(), &done));
    // The start 0xFFFF is valid, but the second byte would lie at 0x10000. done still held 130
    // from the writer, so 0 shows that a refusal resets it.
    EXPECT_EQ(-1, ZQ_WriteBinFile_ex(far.handle(), 0, 0xFFFF, data.data(), 2, &done));
    EXPECT_EQ(0u, done);
}

TEST(Skf2Files, BinaryFiles) {
    CSkf2ScriptedCard card;
    // Everything succeeds, so the SELECT finds an old file 0024 (0021 + 3), which is deleted
    // before the new one is created with size 0x0400.
    Answer(card, {});
    ASSERT_EQ(0, ZQ_CreateBIN(card.handle(), 3, 0x0400));
    EXPECT_EQ((std::vector<std::string>{"0084000008", "auth", "00a40200020024", "80e40000020024",
                                        "80e000030d00240400000000000000000000"}),
              Shapes(card));

    // No old file: nothing to delete.
    CSkf2ScriptedCard fresh;
    Answer(fresh, {{"00a4020002", Sw(0x6A82)}});
    ASSERT_EQ(0, ZQ_CreateBIN(fresh.handle(), 0, 16));
    EXPECT_EQ("80e000030d00210010000000000000000000", fresh.Log().back());
    EXPECT_EQ(4u, fresh.commands.size());

    CSkf2ScriptedCard none;
    // Deleting a file that is not there counts as success: challenge, authentication and SELECT
    // are sent, and no delete command.
    Answer(none, {{"00a4020002", Sw(0x6A82)}});
    EXPECT_EQ(0, ZQ_DeleteBIN(none.handle(), 1));
    EXPECT_EQ(3u, none.commands.size());

    CSkf2ScriptedCard refused;
    Answer(refused, {{"80e4", Sw(0x6982)}});
    EXPECT_EQ(-1, ZQ_DeleteBIN(refused.handle(), 1));

    CSkf2ScriptedCard noAuth;
    // A refused authentication ends the call after the challenge and the authentication itself,
    // before any file is touched.
    Answer(noAuth, {{"0082", Sw(0x6300)}});
    EXPECT_EQ(-1, ZQ_CreateBIN(noAuth.handle(), 1, 16));
    EXPECT_EQ(2u, noAuth.commands.size());
}

TEST(Skf2Files, NewApplication) {
    CSkf2ScriptedCard card;
    // 6A82 on the SELECT means that the application does not exist, so its directory is created
    // with no authentication before it.
    Answer(card, {{"00a4010002", Sw(0x6A82)}});
    ASSERT_EQ(0, ZQ_CreateAPP(card.handle(), 0xAD01, "12345678", 10, "123456", 6));
    const std::string zeros128(256, '0');
    // Commands whose data hold the PIN value or the SO key are compared up to them.
    const std::vector<std::string> expected = {
        "00a4010002ad01",
        "80e000010dad01780000000000000100000f",
        "80e000030def010100000000000000000000",
        "00d60000020090",
        "00d6000280"
        "0a0a0606" +
            std::string(248, '0'),
        "00d6008210" + std::string(32, '0'),
        "80e000030def020280000000000000000000",
        "00d60000020208",
        "00d6000280" + zeros128,
        "00d6008280" + zeros128,
        "00d6010280" + zeros128,
        "00d6018280" + zeros128,
        "00d6020208" + std::string(16, '0'),
        "80e0000b0800140060"
        "0220000f",
        "80d4001410"
        "1f001a010f0f0600",
        "80d4001418"
        "0101000000000a00",
        "80e0000b080015006000000000",
        "80d4001518"
        "0102000000000a00",
        "80d4001518"
        "0003000000000a00",
    };
    const std::vector<std::string> log = Shapes(card);
    ASSERT_EQ(expected.size(), log.size()) << ::testing::PrintToString(log);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Comparing the length of the expected text leaves the secret tails of the records to the
        // checks below.
        EXPECT_EQ(expected[i], log[i].substr(0, expected[i].size()));
    }
    EXPECT_EQ("ffff", log[14].substr(log[14].size() - 4)) << "the PIN record ends FF FF";
    // The SO key is the MD5 of the eight PIN characters followed by eight 1e bytes. It starts at
    // hex digit 26 of a record, behind 5 header and 8 attribute bytes.
    const Bytes soKey = OsslDigest("MD5", Hex("3132333435363738 1e1e1e1e1e1e1e1e"));
    for (const size_t i : {15, 17, 18}) {
        EXPECT_EQ(ToHex(soKey), log[i].substr(26));
    }
}

TEST(Skf2Files, ApplicationThatExistsIsClearedAfterAuthentication) {
    CSkf2ScriptedCard card;
    // Here the SELECT succeeds, so the directory is kept and cleared with bfce, which must come
    // after the authentication. The records are then written again as for a new application.
    Answer(card, {});
    ASSERT_EQ(0, ZQ_CreateAPP(card.handle(), 0xAD02, "12345678", 10, "123456", 6));
    const std::vector<std::string> log = Shapes(card);
    EXPECT_EQ("00a4010002ad02", log[0]);
    EXPECT_EQ("0084000008", log[1]);
    EXPECT_EQ("auth", log[2]);
    EXPECT_EQ("bfce000000", log[3]);
    EXPECT_EQ(
        "80e0000b08001500600000"
        "0000",
        log[log.size() - 3]);
    EXPECT_EQ(
        "80d4001518"
        "010200000000"
        "0a00",
        log[log.size() - 2].substr(0, 26));
    EXPECT_EQ(
        "80d4001518"
        "000300000000"
        "0a00",
        log[log.size() - 1].substr(0, 26));
}

TEST(Skf2Files, ApplicationFailures) {
    // The prefixes are long enough to hit one step: 80e00001 matches the directory but not the
    // files made with 80e00003, and the Lc of 10 sets the user PIN record apart from the SO key
    // records. That record has its own return code, -1000.
    struct Case {
        const char* name;
        std::string prefix;
        int rc;
    } const cases[] = {
        {"the DF cannot be created", "80e00001", -1},
        {"the user PIN record is refused", "80d4001410", -1000},
        {"an SO key is refused", "80d4001518", -1},
        {"the table cannot be written", "00d6", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard card;
        Answer(card, {{"00a4010002", Sw(0x6A82)}, {c.prefix, Sw(0x6A84)}});
        EXPECT_EQ(c.rc, ZQ_CreateAPP(card.handle(), 0xAD01, "12345678", 10, "123456", 6));
    }
}

TEST(Skf2Files, Containers) {
    CSkf2ScriptedCard card;
    // Unlike an application, a container is authenticated for before it is looked up, because the
    // directory above it must allow the creation.
    Answer(card, {{"00a4010002", Sw(0x6A82)}});
    ASSERT_EQ(0, ZQ_CreateCON(card.handle(), 0xDF11));
    EXPECT_EQ((std::vector<std::string>{
                  "0084000008", "auth", "00a4010002df11", "80e000010ddf111c0000000000000100000f",
                  "80e000030def010800000000000000000000", "80e000030def020800000000000000000000"}),
              Shapes(card));

    CSkf2ScriptedCard existing;
    Answer(existing, {});
    // An existing container is authenticated for a second time after its SELECT, and then cleared
    // instead of created. Its two files are made anew in both cases.
    ASSERT_EQ(0, ZQ_CreateCON(existing.handle(), 0xDF12));
    EXPECT_EQ((std::vector<std::string>{
                  "0084000008", "auth", "00a4010002df12", "0084000008", "auth", "bfce000000",
                  "80e000030def010800000000000000000000", "80e000030def020800000000000000000000"}),
              Shapes(existing));
}

TEST(Skf2Files, KeyFilesAreMadeWhereMissing) {
    CSkf2ScriptedCard card;
    // 001A and 001D exist already.
    Answer(card, {{"00a4020002001b", Sw(0x6A82)}, {"00a4020002001c", Sw(0x6A82)}});
    ASSERT_EQ(0, ZQ_CreateRSAFile(card.handle(), 2048));
    EXPECT_EQ((std::vector<std::string>{"0084000008", "auth", "00a4020002001a", "00a4020002001b",
                                        "80e000110a001b0101000001000000", "00a4020002001c",
                                        "80e000100e001c01"
                                        "0000000000000000000000",
                                        "00a4020002001d"}),
              Shapes(card));

    CSkf2ScriptedCard ecc;
    Answer(ecc, {{"00a4020002", Sw(0x6A82)}});
    ASSERT_EQ(0, ZQ_CreateECCFile(ecc.handle()));
    const std::vector<std::string> log = Shapes(ecc);
    // Challenge and authentication, then a SELECT and a creation for each of four files, which
    // puts the creations at 3, 5, 7 and 9.
    ASSERT_EQ(10u, log.size());
    EXPECT_EQ(
        "80e000180e000a01"
        "0000000000000000000000",
        log[3]);
    EXPECT_EQ("80e000190a000b0101000001000000", log[5]);
    EXPECT_EQ(
        "80e000180e000c01"
        "0000000000000000000000",
        log[7]);
    EXPECT_EQ("80e000190a000d0101000001000000", log[9]);

    CSkf2ScriptedCard rsa1024;
    // The second creation, 80e00011, is refused. The six commands are challenge, authentication,
    // and SELECT and creation for 001a and 001b; 001c and 001d are not tried.
    Answer(rsa1024, {{"00a4020002", Sw(0x6A82)}, {"80e00011", Sw(0x6A84)}});
    EXPECT_EQ(-1, ZQ_CreateRSAFile(rsa1024.handle(), 1024));
    EXPECT_EQ(
        "80e000100e001a00"
        "0000000000000000000000",
        rsa1024.Log()[3]);
    EXPECT_EQ(6u, rsa1024.commands.size()) << "stops at the first failed creation";
    CSkf2ScriptedCard odd;
    // An unsupported key size is refused before any command is sent.
    EXPECT_EQ(-1, ZQ_CreateRSAFile(odd.handle(), 3072));
    EXPECT_TRUE(odd.commands.empty());
}

}  // namespace
