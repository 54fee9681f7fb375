// Tagged 80 33 commands on scripted answers.

#include <cstring>

#include "AnswerCase.h"
#include "crypto/symm/KvSymm.h"
#include "driver/tagged/KvApduTagged.h"

namespace KvDrvFake {
namespace {

// Each case lists the scripted answers (status word and body), the call, the expected result and
// an optional check of outputs. The successful cases pin down the layout of commands and answers,
// and the short or inconsistent answers next to them show where a builder must stop trusting a
// length sent by the token.
TEST(DriverAnswers, TaggedAnswers) {
    Bytes out(8, 0);
    // Holds the room before a call and the answer length after it. Cases whose result depends on
    // the room therefore set it to 8 again first.
    uint32_t outLen = 8;
    uint32_t a = 0, b = 0, c = 0;
    // Receives seven big-endian 32-bit words, 28 bytes in all. An answer of 27 bytes is malformed,
    // not partly accepted.
    uint32_t values[7] = {};
    BlkAsymKeyTag key;
    uint8_t sig[64];
    uint32_t sigLen = 64;
    uint32_t kid = 0;
    const uint8_t data[4] = {1, 2, 3, 4};
    // A status other than kOk does not have to mean failure: deleting a key object that the token
    // reports missing with 0x6A93 returns 0, so a deletion can be repeated.
    std::vector<BlkAnswerCaseTag> cases = {
        {"media id",
         {{kOk, {0xD1, 3, 'a', 'b', 'c'}}},
         [&] {
             outLen = 8;
             return KvApduGetMediaId(kDev, 5, out.data(), &outLen);
         },
         0,
         [&] {
             // The answer is tag 0xD1, length 3 and three bytes. The length comes from the answer,
             // not from the 5 requested. In the next case it claims 4 with only three bytes
             // present, which is malformed.
             EXPECT_EQ(outLen, 3u);
             EXPECT_EQ(out[2], 'c');
             // The body length 7 counts the tag, the length byte 5 and five zero bytes that stand
             // in for the requested data.
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x33, 0, 0, 7, 0xD1, 5, 0, 0, 0, 0, 0}));
         }},
        {"media id longer than the answer",
         {{kOk, {0xD1, 4, 'a', 'b', 'c'}}},
         [&] { return KvApduGetMediaId(kDev, 5, out.data(), &outLen); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"media id longer than the buffer",
         {{kOk, Cat({{0xD1, 9}, Fill(9, 'm')})}},
         [&] {
             // The answer holds 9 bytes and the room is 8, so the call fails but still stores 9 in
             // outLen, telling the caller how much room to provide.
             outLen = 8;
             return KvApduGetMediaId(kDev, 9, out.data(), &outLen);
         },
         KV_ERR_APDU_TOO_LONG,
         [&] { EXPECT_EQ(outLen, 9u); }},
        {"device PIN information",
         {{kOk, {0xE3, 3, 10, 9, 1}}},
         [&] { return KvApduGetDevPinInfo(kDev, 0, &a, &b, &c); },
         0,
         [&] {
             // After the tag and length 3 come three one-byte values, stored in the order of the
             // output pointers. With only two of them present the answer is malformed.
             EXPECT_EQ(a, 10u);
             EXPECT_EQ(b, 9u);
             EXPECT_EQ(c, 1u);
         }},
        {"device PIN information short",
         {{kOk, {0xE3, 3, 10, 9}}},
         [&] { return KvApduGetDevPinInfo(kDev, 0, &a, &b, &c); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"key-object sizes",
         {{kOk, Cat({Be32(1), Be32(2), Be32(3), Be32(4), Be32(5), Be32(6), Be32(7)})}},
         [&] { return KvApduGetKeyObjInfo(kDev, 1, 2, values); },
         0,
         [&] { EXPECT_EQ(values[6], 7u); }},
        {"key-object sizes short",
         {{kOk, Fill(27, 0)}},
         [&] { return KvApduGetKeyObjInfo(kDev, 1, 2, values); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"key object",
         {{kOk, Cat({Be32(2), {5, 6}})}},
         [&] {
             // The object follows a 4-byte big-endian length, so six answer bytes give two bytes
             // of output. An answer of 3 bytes cannot hold that length and has its own error code,
             // while a length of 3 followed by two bytes counts as malformed.
             outLen = 8;
             return KvApduReadKeyObj(kDev, 1, 2, 3, 2, out.data(), &outLen);
         },
         0,
         [&] { EXPECT_EQ(outLen, 2u); }},
        {"key object of 3 bytes",
         {{kOk, {0, 0, 0}}},
         [&] { return KvApduReadKeyObj(kDev, 1, 2, 3, 2, out.data(), &outLen); },
         KV_ERR_TOK_KEY_OBJ_SHORT,
         nullptr},
        {"key object longer than the answer",
         {{kOk, Cat({Be32(3), {5, 6}})}},
         [&] { return KvApduReadKeyObj(kDev, 1, 2, 3, 2, out.data(), &outLen); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"deleting a missing key object",
         {{0x6A93, {}}},
         [&] { return KvApduDeleteKeyObj(kDev, 1, 2, KvKeySpec{1}, 3); },
         0,
         nullptr},
        {"tagged SM2 generation",
         {{kOk, Fill(64, 4)}},
         [&] { return KvApduGenKeyPairTlv(kDev, 1, 2, KV_ASYM_SM2, 256, KvKeySpec{2}, &key); },
         0,
         [&] {
             // The 64 answer bytes are two coordinates of 32 each, which gives a keyLen of 32. For
             // RSA 2048 the modulus takes 256 bytes, so the 255 in the next case are refused.
             EXPECT_EQ(key.keyLen, 32u);
             // Body length 0x0A is tag 0xEA, its length byte 8 and eight value bytes: application
             // 1 and container 2 as two bytes each, then four bytes of key parameters.
             EXPECT_EQ(LastSent(),
                       (Bytes{0x80, 0x33, 0, 0, 0x0A, 0xEA, 8, 0, 1, 0, 2, 0, 0, 0x81, 0x01}));
         }},
        {"tagged RSA generation short",
         {{kOk, Fill(255, 4)}},
         [&] { return KvApduGenKeyPairTlv(kDev, 1, 2, KV_ASYM_RSA, 2048, KvKeySpec{1}, &key); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"tagged SM2 signature",
         {{kOk, Cat({Be32(32), Fill(32, 1), Fill(32, 2)})}},
         [&] {
             // The answer's length prefix counts one half of the signature: 32 for r, followed by
             // 32 bytes of s. The prefix is not copied out, so sig[63] is the last byte of s.
             sigLen = 64;
             return KvApduSm2SignTlv(kDev, 1, 2, KvKeySpec{2}, nullptr, 0, data, 4, sig, &sigLen);
         },
         0,
         [&] { EXPECT_EQ(sig[63], 2); }},
        {"tagged SM2 signature with a bit count for bytes",
         {{kOk, Cat({Be32(256), Fill(32, 1), Fill(32, 2)})}},
         [&] {
             // The same 64 signature bytes follow, but the prefix says 256, the size in bits. It
             // is read strictly as bytes and the answer is refused.
             sigLen = 64;
             return KvApduSm2SignTlv(kDev, 1, 2, KvKeySpec{2}, nullptr, 0, data, 4, sig, &sigLen);
         },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"RSA private operation",
         {{kOk, Cat({Be32(4), {9, 9, 9, 9}})}},
         [&] {
             // The result comes behind a 4-byte length: 4 here, matching the four bytes. The next
             // case announces 5 with two bytes present and must not read past them.
             outLen = 8;
             return KvApduPrivKeyOpRsa(kDev, 1, 2, KvKeySpec{1}, data, 4, out.data(), &outLen);
         },
         0,
         [&] { EXPECT_EQ(outLen, 4u); }},
        {"RSA private operation length beyond the answer",
         {{kOk, Cat({Be32(5), {9, 9}})}},
         [&] { return KvApduPrivKeyOpRsa(kDev, 1, 2, KvKeySpec{1}, data, 4, out.data(), &outLen); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
        {"tagged session-key import",
         {{kOk, {0, 6}}},
         [&] { return KvApduImportSessionKeyTlv(kDev, 1, 2, KV_SYMM_SM4, 0, data, 4, &kid); },
         0,
         [&] {
             // The key id is two bytes, big-endian, so {0, 6} gives 6 and a lone byte is
             // malformed.
             EXPECT_EQ(kid, 6u);
             // Unlike 0xD1 and 0xEA, tag 0xF7 has a two-byte length. Its 14 value bytes are
             // application (2), container (2), algorithm id 0x401 (4), key length (2) and the four
             // key bytes; with 3 for tag and length the body is 17.
             EXPECT_EQ(LastSent(), (Bytes{0x80, 0x33, 0, 0, 17, 0xF7, 0, 14, 0, 1, 0,
                                          2,    0,    0, 4, 1,  0,    4, 1,  2, 3, 4}));
         }},
        {"tagged session-key import short",
         {{kOk, {6}}},
         [&] { return KvApduImportSessionKeyTlv(kDev, 1, 2, KV_SYMM_SM4, 0, data, 4, &kid); },
         KV_ERR_APDU_MALFORMED,
         nullptr},
    };
    RunCases(cases);
}

// Refusals differ in their error code, so callers can tell a short envelope or a bad key part from
// a general bad argument. None of the calls may send anything, which is checked once at the end.
TEST(DriverAnswers, TaggedArgumentsRefusedBeforeSending) {
    Reset();
    // One byte string serves as a private key that is too short for 4096 bits at 1,279 bytes. The
    // next test passes 1,300 bytes, and those do get sent.
    const Bytes priv(1279, 1);
    const Bytes wrapped(16, 2);
    EXPECT_EQ(KvApduImportEnvRsaKeyTlv(kDev, 1, 2, KvKeySpec{2}, 0, KV_SYMM_SM4, 0, wrapped.data(),
                                       16, 4096, priv.data(), 1279),
              KV_ERR_TOK_ENVELOPE_SHORT);
    EXPECT_EQ(KvApduDeleteKeyPart(kDev, 1, 2, KvKeySpec{1}, 8), KV_ERR_TOK_BAD_KEY_PART);
    // A null pointer with a non-zero length is refused instead of being read or sent as an empty
    // object.
    EXPECT_EQ(KvApduWriteKeyObj(kDev, 1, 2, 1, nullptr, 4), KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvApduSm2SignTlv(kDev, 1, 2, KvKeySpec{2}, nullptr, 0, nullptr, 4, nullptr, nullptr),
              KV_ERR_INVALID_PARAM);
    EXPECT_EQ(KvApduImportKeyPairTlv(kDev, 1, 2, 0, nullptr, 8), KV_ERR_APDU_BAD_ARG);
    EXPECT_EQ(KvApduGenKeyPairTlv(kDev, 1, 2, KV_ASYM_RSA, 3072, KvKeySpec{1}, nullptr),
              KV_ERR_APDU_BAD_ARG);
    uint8_t out[64];
    uint32_t outLen = 64;
    // The 64-byte buffer would hold 42 bytes, so it is the requested length itself that is
    // refused.
    EXPECT_EQ(KvApduGetMediaId(kDev, 42, out, &outLen), KV_ERR_APDU_BAD_ARG);
    // Tag, length and fixed fields take 13 bytes, so a key of 243 would make a body of 256, one
    // more than the single length byte of this command can count.
    EXPECT_EQ(KvApduImportSessionKeyTlv(kDev, 1, 2, KV_SYMM_SM4, 0, priv.data(), 243, nullptr),
              KV_ERR_APDU_BAD_ARG);
    EXPECT_TRUE(Sent().empty());
}

// A 4096-bit envelope takes more than one command. The token accepts the first and refuses the
// second, and the builder must pass that status on and send nothing further.
TEST(DriverAnswers, RsaEnvelopeOf4096BitsStopsAtTheFirstRefusal) {
    Reset();
    const Bytes priv(1300, 1);
    const Bytes wrapped(16, 2);
    // The statuses are used up in order, one for each command, so the refusal meets the second
    // command.
    PushStatus(0x9000);
    PushStatus(0x6A80);
    EXPECT_EQ(KvApduImportEnvRsaKeyTlv(kDev, 1, 2, KvKeySpec{2}, 0, KV_SYMM_SM4, 0, wrapped.data(),
                                       16, 4096, priv.data(), 1300),
              KV_ERR_CARD_BASE | 0x6A80);
    // Exactly two commands show that sending stopped at the refusal. The ASSERT also protects the
    // access to Sent()[1] below.
    ASSERT_EQ(Sent().size(), 2u);
    const Bytes& second = Sent()[1].command;
    // An extended length: a zero byte, then 0x0517 (1,303), which is 3 bytes of tag and tag length
    // plus a value of 0x0514 (1,300). That value is 12 bytes of fields, ending in 0x0508, and the
    // 1,288 bytes that 0x0508 counts.
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 22),
              (Bytes{0x80, 0x33, 0, 0, 0, 0x05, 0x17, 0xEF, 0x05, 0x14, 0,
                     1,    0,    2, 0, 2, 0x03, 0x02, 0,    0,    0x05, 0x08}));
}

}  // namespace
}  // namespace KvDrvFake
