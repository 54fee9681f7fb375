// PIN values, SO keys and the PIN commands on a scripted card; the cryptograms and MACs the
// card receives are recomputed with OpenSSL.
#include <gtest/gtest.h>

#include <cstring>

#include "skf2/card/Skf2CardKeys.h"
#include "skf2/card/Skf2Pin.h"
#include "Skf2ScriptedCard.h"

using namespace Skf2Test;

namespace {

Bytes Translate(const std::string& pin) {
    // The 0xEE fill shows that all seven bytes are written, including the last one, which must be
    // zero.
    Bytes out(7, 0xEE);
    translate(pin.c_str(), out.data());
    return out;
}

// The PIN value as the card expects it, from OpenSSL's DES and MD5.
Bytes ReferenceValue(const std::string& pin) {
    Bytes block(8, 0);
    // Up to eight characters are used as they are, padded with zeros. A longer PIN is hashed, and
    // the two halves of the digest are XORed into one DES block.
    if (pin.size() <= 8) {
        std::copy(pin.begin(), pin.end(), block.begin());
    } else {
        const Bytes d = OsslDigest("MD5", Bytes(pin.begin(), pin.end()));
        for (int i = 0; i < 8; ++i) {
            block[i] = d[i] ^ d[8 + i];
        }
    }
    const Bytes key(kSkf2PinValueKey, kSkf2PinValueKey + 8);
    const Bytes e = OsslCipher("DES-ECB", key, {}, block, true);
    Bytes value;
    // Bytes 1 to 6 of the cryptogram are kept, the first and last dropped. Each nibble above 9 is
    // lowered by 6 to become a decimal digit: bf turns into 59.
    for (int i = 1; i <= 6; ++i) {
        const auto dec = [](uint8_t n) { return static_cast<uint8_t>(n < 10 ? n : n - 6); };
        value.push_back(static_cast<uint8_t>(dec(e[i] >> 4) << 4 | dec(e[i] & 15)));
    }
    value.push_back(0);
    return value;
}

Bytes SoKey(const std::string& so) {
    Bytes key(16);
    Skf2SoKey(so.c_str(), key.data());
    return key;
}

TEST(Skf2Pin, TranslateMatchesTheReference) {
    // The lengths 8 and 9 lie on either side of the switch from padding to hashing, and the empty
    // PIN gives a block of zeros.
    for (const std::string pin :
         {"", "1", "123456", "12345678", "123456789", "a much longer PIN"}) {
        SCOPED_TRACE(pin);
        const Bytes v = Translate(pin);
        EXPECT_EQ(ReferenceValue(pin), v);
        for (int i = 0; i < 6; ++i) {
            EXPECT_LE(v[i] >> 4, 9);
            EXPECT_LE(v[i] & 15, 9);
        }
        EXPECT_EQ(0, v[6]);
    }
    EXPECT_NE(Translate("12345678"), Translate("123456789"));
}

TEST(Skf2Pin, SoKeyIsTheDigestOfThePaddedPin) {
    // An SO PIN shorter than 16 characters is filled up with 1E bytes before hashing: here eight
    // digits and eight fill bytes. Characters after the sixteenth do not count, while the
    // sixteenth does, as the last two checks show.
    Bytes block(16, 0x1E);
    const std::string so = "12345678";
    std::copy(so.begin(), so.end(), block.begin());
    EXPECT_EQ(OsslDigest("MD5", block), SoKey(so));
    EXPECT_EQ(SoKey("0123456789abcdef"), SoKey("0123456789abcdefGHIJ"));
    EXPECT_NE(SoKey("0123456789abcde"), SoKey("0123456789abcdef"));
}

// The low digit of a 63Cx status is the number of tries left, so 63C2 gives 2. The statuses 6983
// and 9303 count as zero tries. Any other failure tested here must leave the caller's variable
// alone, which the start value -7 reveals.
TEST(Skf2Pin, VerifyUserPin) {
    struct Case {
        CardAnswer answer;
        int rc;
        int tries;  // -7: untouched
    } const cases[] = {
        {Ok(), 0, -7},       {Sw(0x63C2), -1, 2},  {Sw(0x6983), -1, 0},
        {Sw(0x9303), -1, 0}, {Sw(0x6A88), -1, -7}, {Fail(), -1, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.sw);
        CSkf2ScriptedCard card;
        card.Queue(c.answer);
        int tries = -7;
        EXPECT_EQ(c.rc, ZQ_VerifyUserPwd(card.handle(), "123456", &tries));
        EXPECT_EQ(c.tries, tries);
        // The card gets the first six bytes of the seven-byte value; the closing zero stays
        // behind.
        const Bytes value = ReferenceValue("123456");
        EXPECT_EQ(ToHex(Cat(Hex("0020000006"), Bytes(value.begin(), value.begin() + 6))),
                  card.Log()[0]);
    }
}

TEST(Skf2Pin, ChangeUserPin) {
    CSkf2ScriptedCard card;
    int tries = -7;
    EXPECT_EQ(0, ZQ_ChangeUserPwd(card.handle(), "123456", "654321", &tries));
    const Bytes o = ReferenceValue("123456"), n = ReferenceValue("654321");
    // The data is 13 bytes, 0d in hex: six for the old value, an ff separator and six for the new
    // value.
    EXPECT_EQ(ToHex(Cat(Cat(Hex("805e01000d"), Bytes(o.begin(), o.begin() + 6)),
                        Cat(Hex("ff"), Bytes(n.begin(), n.begin() + 6)))),
              card.Log()[0]);
    card.Queue(Sw(0x63C1));
    EXPECT_EQ(-1, ZQ_ChangeUserPwd(card.handle(), "123456", "654321", &tries));
    EXPECT_EQ(1, tries);
}

TEST(Skf2Pin, ReloadUserPin) {
    const Bytes key = SoKey("12345678");
    const Bytes value = ReferenceValue("888888");
    Bytes macKey(8);
    for (int i = 0; i < 8; ++i) {
        // The 16-byte SO key is folded into a single DES key by XORing its halves. The SO PIN thus
        // serves to compute the MAC and is not itself part of the command.
        macKey[i] = key[i] ^ key[8 + i];
    }
    // CBC-MAC over the value padded with 80 00, from a zero initial value.
    Bytes padded(value.begin(), value.begin() + 6);
    padded.push_back(0x80);
    padded.push_back(0x00);
    // The padded value is exactly one block, so with a zero initial value the CBC-MAC is a single
    // ECB encryption. Its first four bytes follow the six of the value, which gives the length 0a.
    const Bytes mac = OsslCipher("DES-ECB", macKey, {}, padded, true);
    struct Case {
        CardAnswer answer;
        int rc;
        int tries;
    } const cases[] = {
        {Ok(), 0, -7},       {Sw(0x63C3), -1, 3},  {Sw(0x63C0), -1, 0},
        {Sw(0x6983), -1, 0}, {Sw(0x6A88), -1, -7}, {Fail(), -1, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.sw);
        CSkf2ScriptedCard card;
        card.Queue(c.answer);
        int tries = -7;
        EXPECT_EQ(c.rc, ZQ_ReloadUserPwd(card.handle(), "12345678", "888888", &tries));
        EXPECT_EQ(c.tries, tries);
        EXPECT_EQ(ToHex(Cat(Cat(Hex("805e00000a"), Bytes(value.begin(), value.begin() + 6)),
                            Bytes(mac.begin(), mac.begin() + 4))),
                  card.Log()[0]);
    }
}

// A card that hands out a challenge and checks the cryptogram it gets back.
struct ChallengeCard {
    CSkf2ScriptedCard card;
    Bytes challenge = Random(8);
    Bytes cryptogram;
    std::vector<CardAnswer> afterAuth;
    ChallengeCard() {
        // The responder keeps a pointer to this object, so a ChallengeCard must not be copied or
        // moved while its card is in use.
        card.responder = [this](const Bytes& cmd) {
            if (cmd[1] == 0x84) {
                // The card returns as many challenge bytes as the command asks for, eight for
                // authentication and four for secure messaging. This path takes nothing from
                // afterAuth.
                return Ok(Bytes(challenge.begin(), challenge.begin() + cmd[4]));
            }
            if (cmd[1] == 0x82) {
                // The cryptogram is just recorded here; the tests compare it. Control then goes on
                // to the scripted answers, which also serve the write commands.
                cryptogram.assign(cmd.begin() + 5, cmd.end());
            }
            if (afterAuth.empty()) {
                return Ok();
            }
            const CardAnswer a = afterAuth.front();
            afterAuth.erase(afterAuth.begin());
            return a;
        };
    }
};

// The return value itself carries the tries: 63C1 returns 1, while no tries left returns -1 and an
// unrelated failure returns -1000. Callers must not take a positive result for success.
TEST(Skf2Pin, VerifySoPin) {
    struct Case {
        CardAnswer answer;
        int rc;
        int tries;
    } const cases[] = {
        {Ok(), 0, -7},       {Sw(0x63C1), 1, 1},      {Sw(0x63C0), -1, 0}, {Sw(0x6983), -1, 0},
        {Sw(0x9303), -1, 0}, {Sw(0x6A88), -1000, -7}, {Fail(), -1000, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.sw);
        ChallengeCard cc;
        cc.afterAuth = {c.answer};
        int tries = -7;
        EXPECT_EQ(c.rc, ZQ_VerifySoPwd(cc.card.handle(), "12345678", &tries));
        EXPECT_EQ(c.tries, tries);
        EXPECT_EQ("0084000008", cc.card.Log()[0]);
        EXPECT_EQ("0082000308", cc.card.Log()[1].substr(0, 10));
        // The 16-byte SO key is used for two-key triple DES over the full eight-byte challenge.
        EXPECT_EQ(OsslCipher("DES-EDE-ECB", SoKey("12345678"), {}, cc.challenge, true),
                  cc.cryptogram);
    }
    CSkf2ScriptedCard noChallenge;
    // A refused challenge gives -1, unlike a refused authentication with an unrelated status, and
    // no cryptogram follows. The tries pointer may be null on this path.
    noChallenge.Queue(Sw(0x6A81));
    EXPECT_EQ(-1, ZQ_VerifySoPwd(noChallenge.handle(), "12345678", nullptr));
    EXPECT_EQ(1u, noChallenge.commands.size());
}

TEST(Skf2Pin, ChangeSoPinWritesTheKeyThreeTimes) {
    const Bytes oldKey = SoKey("12345678"), newKey = SoKey("87654321");
    ChallengeCard cc;
    int tries = -7;
    ASSERT_EQ(0, ZQ_ChangeSoPwd(cc.card.handle(), "12345678", "87654321", &tries));
    const std::vector<std::string> log = cc.card.Log();
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ("0084000004", log[0]);
    // Key 1 of file 0014 under secure messaging: retail MAC over the challenge, four zeros,
    // the header, the data and its padding.
    const Bytes c4(cc.challenge.begin(), cc.challenge.begin() + 4);
    const Bytes macInput =
        Cat(Cat(Cat(c4, Hex("00000000 84d4011417 010100")), newKey), Hex("80 00000000000000"));
    const Bytes k1(oldKey.begin(), oldKey.begin() + 8), k2(oldKey.begin() + 8, oldKey.end());
    // The first eight bytes, challenge and zeros, go in as the initial value, and the other 32 are
    // encrypted as four blocks.
    const Bytes cbc = OsslCipher("DES-CBC", k1, Bytes(macInput.begin(), macInput.begin() + 8),
                                 Bytes(macInput.begin() + 8, macInput.end()), true);
    // The last CBC block is decrypted with the second half of the key and encrypted again with the
    // first. Four bytes of the result are sent, so the length is 3 + 16 + 4 = 23, or 17 in hex.
    Bytes mac = OsslCipher("DES-ECB", k2, {}, Bytes(cbc.end() - 8, cbc.end()), false);
    mac = OsslCipher("DES-ECB", k1, {}, mac, true);
    EXPECT_EQ(
        ToHex(Cat(Cat(Hex("84d4011417 010100"), newKey), Bytes(mac.begin(), mac.begin() + 4))),
        log[1]);
    // The second and third writes carry class 80 and no MAC, hence 13 in hex for 3 + 16 bytes. The
    // old PIN is proven by the first write alone.
    EXPECT_EQ(ToHex(Cat(Hex("80d4011513 010200"), newKey)), log[2]);
    EXPECT_EQ(ToHex(Cat(Hex("80d4011513 000300"), newKey)), log[3]);

    // A wrong old PIN stops after the first write; a failed second write stops there.
    ChallengeCard wrong;
    wrong.afterAuth = {Sw(0x63C4)};
    EXPECT_EQ(4, ZQ_ChangeSoPwd(wrong.card.handle(), "1", "2", &tries));
    EXPECT_EQ(4, tries);
    EXPECT_EQ(2u, wrong.card.commands.size());
    ChallengeCard broken;
    // The challenge does not use up a scripted answer, so the success goes to the first write and
    // 6A82 to the second. With the challenge that makes three commands.
    broken.afterAuth = {Ok(), Sw(0x6A82)};
    EXPECT_EQ(-1, ZQ_ChangeSoPwd(broken.card.handle(), "1", "2", &tries));
    EXPECT_EQ(3u, broken.card.commands.size());
}

TEST(Skf2Pin, DirectoryAuthentication) {
    ChallengeCard cc;
    EXPECT_EQ(0, ZQ_AuthDir(cc.card.handle()));
    EXPECT_EQ("0082000008", cc.card.Log()[1].substr(0, 10));
    const Bytes key(kSkf2DirAuthKey, kSkf2DirAuthKey + 8);
    // Directory authentication uses a fixed eight-byte key and single DES, not a key derived from
    // a PIN.
    EXPECT_EQ(OsslCipher("DES-ECB", key, {}, cc.challenge, true), cc.cryptogram);

    ChallengeCard refused;
    refused.afterAuth = {Sw(0x6300)};
    EXPECT_EQ(-1, ZQ_AuthDir(refused.card.handle()));
    CSkf2ScriptedCard shortChallenge;
    // The reply has a success status but four bytes instead of eight, so the length has to be
    // checked as well as the status.
    shortChallenge.Queue(Ok(Hex("01020304")));
    EXPECT_EQ(-1, ZQ_AuthDir(shortChallenge.handle()));
}

}  // namespace
