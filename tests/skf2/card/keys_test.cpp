// Token key operations on a scripted card: the command sequences, the blocks the card
// receives, and the length checks that stop an operation before its key command.
#include <gtest/gtest.h>

#include <algorithm>

#include "skf2/card/Skf2EccKey.h"
#include "skf2/card/Skf2RsaKey.h"
#include "Skf2ScriptedCard.h"

using namespace Skf2Test;

namespace {

// The argument is a copy, so the caller's bytes keep their order. The RSA commands carry blocks,
// moduli and exponents last byte first, while callers of the key functions pass and receive them
// first byte first.
Bytes Reverse(Bytes b) {
    std::reverse(b.begin(), b.end());
    return b;
}

TEST(Skf2RsaKeyOps, SignPadsTypeOneAndSendsReversed) {
    const Bytes data = Random(117);
    const Bytes sig = Random(128);
    CSkf2ScriptedCard card;
    // The first answer goes to the command that selects the key file, the second to the signature
    // command. The signature is queued reversed, so the comparison with sig below proves that the
    // function turns the reply round.
    card.Queue({Ok(), Ok(Reverse(sig))});
    Bytes out(128);
    int len = 0;
    ASSERT_EQ(0, ZQ_PrivateRsaSign(card.handle(), 1, data.data(), 117, out.data(), &len));
    EXPECT_EQ(128, len);
    EXPECT_EQ(sig, out);
    ASSERT_EQ(2u, card.commands.size());
    EXPECT_EQ("00a4020002001d", card.Log()[0]);
    // Eleven bytes of framing (00 01, eight ff, 00) plus 117 data bytes fill exactly the 128 bytes
    // of a 1024-bit modulus. The 80 that closes the command asks for 128 bytes back.
    const Bytes block = Cat(Hex("0001 ffffffffffffffff 00"), data);
    EXPECT_EQ(ToHex(Cat(Cat(Hex("80f8400080"), Reverse(block)), Hex("80"))), card.Log()[1]);

    CSkf2ScriptedCard tooLong;
    // With 118 bytes there would be room for seven ff bytes instead of eight. This call and the
    // next one, with key number 3, share a card, so the empty command list proves that both are
    // refused before a file is even selected.
    EXPECT_EQ(-1, ZQ_PrivateRsaSign(tooLong.handle(), 1, data.data(), 118, out.data(), &len));
    EXPECT_EQ(-1, ZQ_PrivateRsaSign(tooLong.handle(), 3, data.data(), 10, out.data(), &len));
    EXPECT_TRUE(tooLong.commands.empty());
}

TEST(Skf2RsaKeyOps, ExportFillsOnlyTheKeysBytes) {
    const Bytes n = Random(128);
    CSkf2ScriptedCard card;
    card.Queue({Ok(), Ok(Reverse(n)), Ok(Hex("01000100"))});
    CSP_RSA_PUBLIC_KEY key;
    // The 0xEE fill makes untouched bytes visible. A 1024-bit key may change the first 128 bytes
    // of the modulus and the first 4 of the exponent; the rest of both arrays must still read 0xEE
    // afterwards.
    memset(&key, 0xEE, sizeof(key));
    ASSERT_EQ(0, ZQ_ExportPubRsaKey(card.handle(), 1, 0, &key));
    EXPECT_EQ(1024u, key.bits);
    EXPECT_EQ(n, Bytes(key.modulus, key.modulus + 128));
    EXPECT_EQ(Bytes(128, 0xEE), Bytes(key.modulus + 128, key.modulus + 256));
    // The card's 01 00 01 00 comes out as 00 01 00 01, which is 65537 with the high byte first.
    EXPECT_EQ(Hex("00010001"), Bytes(key.publicExponent, key.publicExponent + 4));
    EXPECT_EQ(Bytes(252, 0xEE), Bytes(key.publicExponent + 4, key.publicExponent + 256));
    EXPECT_EQ((std::vector<std::string>{"00a4020002001a", "80d8200280", "80d8200104"}), card.Log());

    // A modulus that comes back short is a failure, not a key.
    CSkf2ScriptedCard shortReply;
    shortReply.Queue({Ok(), Ok(Random(127))});
    EXPECT_EQ(-1, ZQ_ExportPubRsaKey(shortReply.handle(), 1, 1, &key));
}

TEST(Skf2RsaKeyOps, GenerationCommands) {
    CSkf2ScriptedCard card;
    // The answers serve generation, selection of the public key file, modulus and exponent, in
    // that order. A length of 256 does not fit in one byte, so the modulus read ends in the
    // extended form 00 01 00, where a 1024-bit key's read ends in 80.
    card.Queue({Ok(), Ok(), Ok(Random(256)), Ok(Hex("01000100"))});
    CSP_RSA_PUBLIC_KEY key;
    ASSERT_EQ(0, ZQ_GenerateRsaKey(card.handle(), 2048, 1, &key));
    EXPECT_EQ(
        (std::vector<std::string>{"80d05c1d00", "00a4020002001c", "80d82002000100", "80d8200104"}),
        card.Log());
    CSkf2ScriptedCard refused;
    refused.Queue(Sw(0x6A84));
    // The capture has to start before the call, because the status word reaches the test only as
    // text on stderr; the return value is a plain -1.
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ZQ_GenerateRsaKey(refused.handle(), 1024, 0, &key));
    EXPECT_EQ("Generate_Rsa_Key err, sw=6a84\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ("80d01a1b00", refused.Log()[0]);
    CSkf2ScriptedCard odd;
    EXPECT_EQ(-1, ZQ_GenerateRsaKey(odd.handle(), 3072, 0, &key));
    EXPECT_TRUE(odd.commands.empty());
}

// The good block is 2 + 122 + 1 + 3 = 128 bytes. In the last case the 00 separator sits at index
// 9, after seven filler bytes, one fewer than the eight that PKCS #1 v1.5 padding requires.
TEST(Skf2RsaKeyOps, DecryptRemovesTypeTwoPadding) {
    const Bytes plain = Hex("c0ffee");
    struct Case {
        const char* name;
        Bytes block;
        int rc;
    } const cases[] = {
        {"good", Cat(Cat(Hex("0002"), Bytes(122, 0x5a)), Cat(Hex("00"), plain)), 0},
        {"second byte not 02", Cat(Cat(Hex("0001"), Bytes(122, 0x5a)), Cat(Hex("00"), plain)), -1},
        {"separator before byte 10",
         Cat(Cat(Hex("0002 5a5a5a5a5a5a5a 00"), Bytes(115, 0x5a)), plain), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(128u, c.block.size());
        CSkf2ScriptedCard card;
        card.Queue({Ok(), Ok(Reverse(c.block))});
        // The scripted card does no RSA, so any 128 bytes will do as input. The block under test
        // is the reply queued above, reversed as the card would send it.
        const Bytes in = Random(128);
        Bytes out(128);
        int len = 0;
        EXPECT_EQ(c.rc,
                  ZQ_PrivateRsaDecrypt(card.handle(), 0, in.data(), 128, 1, out.data(), &len));
        EXPECT_EQ("00a4020002001b", card.Log()[0]);
        if (c.rc == 0) {
            EXPECT_EQ(plain, Bytes(out.begin(), out.begin() + len));
        }
    }
    CSkf2ScriptedCard odd;
    Bytes out(256);
    int len = 0;
    // A length of 200 fits neither a 1024-bit nor a 2048-bit modulus, and it is refused before the
    // key file is selected. The output buffer doubles as input just to supply enough readable
    // bytes.
    EXPECT_EQ(-1, ZQ_PrivateRsaDecrypt(odd.handle(), 0, out.data(), 200, 0, out.data(), &len));
    EXPECT_TRUE(odd.commands.empty());
}

// These functions load the caller's key into a card file first and check lengths afterwards. A
// refused call therefore still leaves the select and write commands in the log; the refusal shows
// in the absence of a final key operation. Nothing is queued here, and the scripted card then
// answers with success.
TEST(Skf2RsaKeyOps, OutsideKeysAreStoredBeforeTheLengthChecks) {
    CSP_RSA_PUBLIC_KEY pub = {};
    pub.bits = 1024;
    const Bytes n = Random(128);
    std::copy(n.begin(), n.end(), pub.modulus);
    pub.publicExponent[1] = 1;
    pub.publicExponent[3] = 1;
    const Bytes sig = Random(127);
    CSkf2ScriptedCard card;
    EXPECT_EQ(-1, ZQ_TempPublicRsaVerify(card.handle(), pub, n.data(), 20, sig.data(), 127));
    // The exponent is written first, as part 01, and the modulus second, as part 02. Both are
    // reversed, so 00 01 00 01 is sent as 01 00 01 00.
    EXPECT_EQ((std::vector<std::string>{"00a40200020001",
                                        "80d2200104"
                                        "01000100",
                                        ToHex(Cat(Hex("80d2200280"), Reverse(n)))}),
              card.Log());

    CSkf2ScriptedCard enc;
    Bytes out(128);
    int len = 0;
    // 118 bytes is one more than a 128-byte block holds beside its 11 bytes of padding. The three
    // commands are the selection and the two key writes.
    EXPECT_EQ(-1, ZQ_TempPublicRsaEncrypt(enc.handle(), pub, n.data(), 118, out.data(), &len));
    EXPECT_EQ(3u, enc.commands.size());

    CSP_RSA_PRIVATE_KEY priv = {};
    // With 2048 bits each private part is 1024 bits, or 128 bytes (80 in hex). One selection and
    // five writes give the six commands expected below.
    priv.bits = 2048;
    CSkf2ScriptedCard dec;
    EXPECT_EQ(-1, ZQ_TempPrivateRsaDecrypt(dec.handle(), priv, n.data(), 128, out.data(), &len));
    const std::vector<std::string> log = dec.Log();
    ASSERT_EQ(6u, log.size());
    EXPECT_EQ("00a40200020004", log[0]);
    // p, q, qInv, dP, dQ, 128 bytes each; the input of 128 bytes is then refused.
    const char* const parts[] = {"03", "04", "05", "06", "07"};
    for (int i = 0; i < 5; ++i) {
        // Ten hex digits are the five header bytes: the part number comes fourth and the length
        // fifth.
        EXPECT_EQ(std::string("80d2a0") + parts[i] + "80", log[1 + i].substr(0, 10));
    }
}

TEST(Skf2RsaKeyOps, TemporaryPairIsReadWhole) {
    CSkf2ScriptedCard card;
    card.Queue({Ok(), Ok(Random(128)), Ok(Hex("01000100"))});
    // Each private part is half the modulus, 64 bytes or 40 in hex. Parts 06 and 07 are read
    // before 03, 04 and 05, so answers that differ would have to be queued in that order.
    for (int i = 0; i < 5; ++i) {
        card.Queue(Ok(Random(64)));
    }
    CSP_RSA_PRIVATE_KEY key = {};
    ASSERT_EQ(0, ZQ_GenerateTempRSA(card.handle(), 1024, &key));
    EXPECT_EQ((std::vector<std::string>{"80d0808000", "80d8000280", "80d8000104", "80d8000640",
                                        "80d8000740", "80d8000340", "80d8000440", "80d8000540"}),
              card.Log());
    EXPECT_EQ(0u, key.bits) << "the bit length is the caller's";
}

TEST(Skf2EccKeyOps, EncryptionLimits) {
    const Bytes pub = Random(64);
    const Bytes plain = Random(161);
    CSkf2ScriptedCard card;
    // The answers cover selection, storing the public key and the encryption. The ciphertext is 96
    // bytes longer than the plaintext, so the 160-byte limit gives exactly 256.
    card.Queue({Ok(), Ok(), Ok(Random(256))});
    int len = 0;
    // The output pointer is null, yet the command is sent and the length is still reported.
    ASSERT_EQ(0, ZQ_TempPublicEccEncrypt(card.handle(), pub.data(), 64, plain.data(), 160, nullptr,
                                         &len));
    EXPECT_EQ(256, len);
    EXPECT_EQ(ToHex(Cat(Cat(Hex("80384000 0000a0"), Bytes(plain.begin(), plain.begin() + 160)),
                        Hex("0100"))),
              card.Log()[2]);
    EXPECT_EQ("00a40200020005", card.Log()[0]);
    EXPECT_EQ(ToHex(Cat(Hex("8036200040"), pub)), card.Log()[1]);

    CSkf2ScriptedCard tooLong;
    EXPECT_EQ(-1, ZQ_TempPublicEccEncrypt(tooLong.handle(), pub.data(), 64, plain.data(), 161,
                                          nullptr, &len));
    EXPECT_EQ(2u, tooLong.commands.size()) << "the key is stored, no encryption is sent";
}

TEST(Skf2EccKeyOps, SigningAndDecryption) {
    const Bytes digest = Random(32), sig = Random(64);
    CSkf2ScriptedCard card;
    card.Queue({Ok(), Ok(sig)});
    Bytes out(64);
    int len = 0;
    ASSERT_EQ(0, ZQ_PrivateEccSign(card.handle(), digest.data(), 32, out.data(), &len));
    EXPECT_EQ(sig, out);
    EXPECT_EQ((std::vector<std::string>{"00a4020002000d",
                                        ToHex(Cat(Cat(Hex("803c400020"), digest), Hex("40")))}),
              card.Log());

    // Decryption expects 96 bytes fewer than it is given: 116 bytes (74 in hex) go in and 20 (14
    // in hex) are requested, both in extended length form.
    const Bytes cipher = Random(96 + 20), plain = Random(20);
    CSkf2ScriptedCard dec;
    dec.Queue({Ok(), Ok(plain)});
    ASSERT_EQ(0, ZQ_PrivateEccDecrypt(dec.handle(), 0, cipher.data(), 116, nullptr, &len));
    EXPECT_EQ(20, len);
    EXPECT_EQ("00a4020002000b", dec.Log()[0]);
    EXPECT_EQ(ToHex(Cat(Cat(Hex("803a4000 000074"), cipher), Hex("0014"))), dec.Log()[1]);
    // A plaintext of the wrong length is not handed out.
    CSkf2ScriptedCard wrong;
    wrong.Queue({Ok(), Ok(Random(19))});
    EXPECT_EQ(-1, ZQ_PrivateEccDecrypt(wrong.handle(), 1, cipher.data(), 116, out.data(), &len));
}

TEST(Skf2EccKeyOps, VerifyReportsTheFailingStep) {
    const Bytes pub = Random(64), digest = Random(32), sig = Random(64);
    CSkf2ScriptedCard card;
    // Selection and key storage succeed, so the 6300 falls on the third command, and the message
    // must name ECC_Verify as the step. Its data is the 32-byte digest and the 64-byte signature,
    // 60 in hex.
    card.Queue({Ok(), Ok(), Sw(0x6300)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, ZQ_TempPublicEccVerify(card.handle(), pub.data(), 64, digest.data(), 32,
                                         sig.data(), 64));
    EXPECT_EQ("ZQ_TempPublicEccVerify end, ECC_Verify failed, sw=6300\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(ToHex(Cat(Cat(Hex("803e400060"), digest), sig)), card.Log()[2]);
    CSkf2ScriptedCard good;
    EXPECT_EQ(0, ZQ_TempPublicEccVerify(good.handle(), pub.data(), 64, digest.data(), 32,
                                        sig.data(), 64));
}

TEST(Skf2EccKeyOps, KeyAgreementCommand) {
    const Bytes id1 = Random(16), id2 = Random(16), tempPub = Random(64), tempPriv = Random(32),
                peerPub = Random(64), peerTemp = Random(64), session = Random(16);
    for (const bool responder : {false, true}) {
        SCOPED_TRACE(responder);
        CSkf2ScriptedCard card;
        card.Queue(Ok(session));
        Bytes key(16);
        int len = 0;
        const auto fn = responder ? ZQ_GenerateAgreeKey_Ex : ZQ_GenerateAgreeKey;
        ASSERT_EQ(0, fn(card.handle(), 0, id1.data(), 16, tempPub.data(), tempPriv.data(),
                        id2.data(), 16, peerPub.data(), peerTemp.data(), key.data(), &len));
        EXPECT_EQ(16, len);
        EXPECT_EQ(session, key);
        ASSERT_EQ(1u, card.commands.size());
        const Bytes& cmd = card.commands[0];
        // The total is 4 header bytes, 3 length bytes and e7 = 231 data bytes: 7 of parameters, 32
        // for the two ids, 128 for the peer's two points and 64 for the temporary pair.
        EXPECT_EQ(238u, cmd.size());
        Bytes expected = Hex("8042 0c0d 0000e7 01 0010 0010");
        expected.push_back(responder ? 0x01 : 0x00);
        expected.push_back(0x10);
        // The peer's temporary key goes before its permanent key, the reverse of the argument
        // order. Of the caller's own temporary public key just the first 32 bytes are sent,
        // followed by the private half.
        for (const Bytes* part : {&id1, &id2, &peerTemp, &peerPub}) {
            expected = Cat(expected, *part);
        }
        expected = Cat(Cat(expected, Bytes(tempPub.begin(), tempPub.begin() + 32)), tempPriv);
        EXPECT_EQ(ToHex(expected), ToHex(cmd));
    }
    CSkf2ScriptedCard tooLong;
    const Bytes ids = Random(307);
    int len = 0;
    // Ids of 200 and 107 bytes would make 7 + 307 + 192 = 506 data bytes, and the call is refused
    // before anything is sent.
    EXPECT_EQ(-1, ZQ_GenerateAgreeKey(tooLong.handle(), 0, ids.data(), 200, tempPub.data(),
                                      tempPriv.data(), ids.data(), 107, peerPub.data(),
                                      peerTemp.data(), nullptr, &len));
    EXPECT_TRUE(tooLong.commands.empty());
}

}  // namespace
