// The command forms, field encodings and answer rules that every builder shares.

#include <gtest/gtest.h>

#include <vector>

#include "crypto/symm/KvSymm.h"
#include "driver/apdu/KvApduCmd.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the built command so that tests can compare it by value. A refused command, for which
// Build returns null, becomes an empty vector, and the tests below rely on that to recognise a
// refusal.
Bytes Built(CKvApduCmd& cmd) {
    uint32_t length = 0;
    const uint8_t* p = cmd.Build(&length);
    return p == nullptr ? Bytes() : Bytes(p, p + length);
}

// An id joins an algorithm part and a mode part in the low byte: SM4 in CBC mode is 0x400 | 0x02 =
// 0x402. Zero means that no id exists, as for an unknown mode, RC4 or two algorithms combined in
// one value.
TEST(ApduConventions, SymmetricAlgorithmIds) {
    struct {
        uint32_t bit, mode, id;
    } cases[] = {
        {KV_SYMM_SM4, KV_TOK_MODE_CBC, 0x402},
        {KV_SYMM_3DES_2KEY, KV_TOK_MODE_ECB, 0x80000201},
        {KV_SYMM_SM4, 3, 0},
        {KV_SYMM_SM1, KV_TOK_MODE_MAC, 0x110},
        {KV_SYMM_SSF33, KV_TOK_MODE_OFB, 0x208},
        {KV_SYMM_AES256, KV_TOK_MODE_MAC, 0x80002010},
        {KV_SYMM_DES, KV_TOK_MODE_CFB, 0x80000104},
        {KV_SYMM_RC4_128, KV_TOK_MODE_ECB, 0},
        {KV_SYMM_SM4 | KV_SYMM_DES, KV_TOK_MODE_ECB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bit) + "/" + std::to_string(c.mode));
        EXPECT_EQ(KvTokSymmAlgId(c.bit, c.mode), c.id);
    }
}

// 0xFF marks a hash without a code. MD5 gets it as well as the ids 0 and 0xFFFFFFFF, so a caller
// has to test for it before putting the code into a command.
TEST(ApduConventions, HashCodes) {
    struct {
        KvHashAlgId id;
        uint8_t code;
    } cases[] = {{KV_HASH_SM3, 1},         {KV_HASH_SHA1, 2},   {KV_HASH_SHA256, 3},
                 {KV_HASH_SHA384, 4},      {KV_HASH_SHA512, 5}, {KV_HASH_MD5, 0xFF},
                 {KV_HASH_MD5_SHA1, 0xFF}, {0, 0xFF},           {0xFFFFFFFF, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KvTokHashCode(c.id), c.code);
    }
}

TEST(ApduConventions, CommandForms) {
    const Bytes data300(300, 0xAB);
    CKvApduCmd shortForm(0x80, 0x57, 0x05, 0x00, KvApduForm::kShort);
    // Even without data the short form keeps its length byte, here zero, which makes five bytes.
    EXPECT_EQ(Built(shortForm), (Bytes{0x80, 0x57, 0x05, 0x00, 0x00})) << "header only";
    CKvApduCmd extended(0x80, 0x26, 0, 0, KvApduForm::kExtended);
    // Fields are appended big-endian in call order: 2 + 4 + 1 = 7 bytes, counted by the three
    // length bytes 0, 0, 7.
    extended.U16(0x0102).U32(0x03040506).U8(7);
    EXPECT_EQ(Built(extended), (Bytes{0x80, 0x26, 0, 0, 0, 0, 7, 1, 2, 3, 4, 5, 6, 7}));
    CKvApduCmd noData(0x80, 0x50, 0, 0, KvApduForm::kExtendedNoData);
    // Here the three bytes after the header give the expected answer length, not a data length:
    // 3000 is 0x0BB8.
    noData.Le(3000);
    EXPECT_EQ(Built(noData), (Bytes{0x80, 0x50, 0, 0, 0, 0x0B, 0xB8}));
    CKvApduCmd autoShort(0x80, 0x33, 0, 0, KvApduForm::kShortOrExtended);
    // Tag and two-byte tag length add 3 bytes, so 250 data bytes give 253, which still fits a
    // single length byte.
    autoShort.Tag(0xED, 2).Bytes(data300.data(), 250);
    EXPECT_EQ(Built(autoShort).size(), 5u + 253);
    EXPECT_EQ(Built(autoShort)[4], 253);
    CKvApduCmd autoLong(0x80, 0x33, 0, 0, KvApduForm::kShortOrExtended);
    // Three more data bytes bring the body to 256 and force the extended length 00 01 00, so the
    // header grows from 5 to 7 bytes. The tag's own length stays at 253 (0x00FD).
    autoLong.Tag(0xED, 2).Bytes(data300.data(), 253);
    const Bytes longBuilt = Built(autoLong);
    ASSERT_EQ(longBuilt.size(), 7u + 256);
    EXPECT_EQ(Bytes(longBuilt.begin(), longBuilt.begin() + 10),
              (Bytes{0x80, 0x33, 0, 0, 0, 0x01, 0x00, 0xED, 0x00, 0xFD}));
    CKvApduCmd inP2(0x80, 0x33, 0, 0, KvApduForm::kLengthInP2);
    // The body is 303 bytes, 0x012F. Its high byte 01 goes into P2 and the low byte 2F into the
    // length byte, which keeps the header at five bytes.
    inP2.Tag(0xED, 2).Bytes(data300.data(), 300);
    const Bytes p2Built = Built(inP2);
    ASSERT_EQ(p2Built.size(), 5u + 303);
    EXPECT_EQ(Bytes(p2Built.begin(), p2Built.begin() + 8),
              (Bytes{0x80, 0x33, 0x00, 0x01, 0x2F, 0xED, 0x01, 0x2C}));
}

// The extended limit follows from a whole command of 4,096 bytes: 7 for header and length plus
// 4,089 of data. One byte more refuses the command; it is never cut short.
TEST(ApduConventions, FieldsThatDoNotFitRefuseTheCommand) {
    const Bytes big(4096, 1);
    struct {
        const char* name;
        KvApduForm form;
        uint32_t fill;
        bool fits;
    } cases[] = {
        {"short form, 255 bytes", KvApduForm::kShort, 255, true},
        {"short form, 256 bytes", KvApduForm::kShort, 256, false},
        {"extended, 4,089 bytes", KvApduForm::kExtended, 4089, true},
        {"extended, 4,090 bytes", KvApduForm::kExtended, 4090, false},
        {"no-data form, 1 byte", KvApduForm::kExtendedNoData, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKvApduCmd cmd(0x80, 0x01, 0, 0, c.form);
        cmd.Bytes(big.data(), c.fill);
        EXPECT_EQ(!Built(cmd).empty(), c.fits);
        if (!c.fits) {
            // Callers chain fields without checking each one, so Send has to report the earlier
            // overflow.
            EXPECT_EQ(cmd.Send(1, KvApduPath::kDirect), KV_ERR_APDU_BAD_ARG);
        }
    }
    CKvApduCmd lengthAfterFull(0x80, 0x01, 0, 0, KvApduForm::kExtended);
    // 4,086 + 4 = 4,090 bytes, one more than fits. Writing only part of the number would shift
    // every field after it.
    lengthAfterFull.Bytes(big.data(), 4086).U32(1);
    EXPECT_TRUE(Built(lengthAfterFull).empty()) << "a 4-byte length without room is refused";
    CKvApduCmd oneByteTag(0x80, 0x33, 0, 0, KvApduForm::kExtended);
    oneByteTag.Tag(0xE0, 1).Bytes(big.data(), 256);
    EXPECT_TRUE(Built(oneByteTag).empty()) << "a one-byte tag length cannot count 256 bytes";
    CKvApduCmd nullData(0x80, 0x01, 0, 0, KvApduForm::kExtended);
    nullData.Bytes(nullptr, 4);
    EXPECT_TRUE(Built(nullData).empty());
}

TEST(ApduConventions, PutBytes) {
    uint8_t room[4] = {};
    const uint8_t src[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(KvApduPutBytes(room, 4, src, 4), 4u);
    EXPECT_EQ(room[3], 4);
    // Data that does not fit gives 0, not the 4 bytes that would have fitted, so 0 is the sign of
    // refusal.
    EXPECT_EQ(KvApduPutBytes(room, 4, src, 5), 0u);
    EXPECT_EQ(KvApduPutBytes(room, 4, nullptr, 1), 0u);
}

// Two ways of handing out an answer: KvApduCopyStrict copies a known number of bytes, while
// KvApduPrefixed first reads a 4-byte length from the answer and checks it against what was
// received.
TEST(ApduConventions, AnswerRules) {
    const uint8_t answer[6] = {0, 0, 0, 2, 0xAA, 0xBB};
    uint8_t out[4] = {};
    struct {
        const char* name;
        uint8_t* out;
        bool withLength;
        uint32_t room;
        uint32_t rc;
        uint32_t length;
    } strict[] = {
        {"fits", out, true, 4, KV_OK, 6 - 2},
        {"null output", nullptr, true, 0, KV_OK, 4},
        {"short", out, true, 3, KV_ERR_APDU_TOO_LONG, 4},
        {"no length", out, false, 0, KV_ERR_APDU_BAD_ARG, 0},
    };
    for (const auto& c : strict) {
        SCOPED_TRACE(c.name);
        // Carries the room in and the full size out. A null output with room 0 thus asks for the
        // size, and a room of 3 fails but still reports 4; only a missing length pointer leaves
        // nothing to report.
        uint32_t length = c.room;
        EXPECT_EQ(KvApduCopyStrict(answer + 2, 4, c.out, c.withLength ? &length : nullptr), c.rc);
        if (c.withLength) {
            EXPECT_EQ(length, c.length);
        }
    }
    struct {
        const char* name;
        uint32_t received;
        uint32_t rc;
    } prefixed[] = {
        {"length and bytes", 6, KV_OK},
        {"extra bytes after them", 6, KV_OK},
        {"length beyond the bytes", 5, KV_ERR_APDU_MALFORMED},
        {"no length", 3, KV_ERR_APDU_MALFORMED},
    };
    for (const auto& c : prefixed) {
        SCOPED_TRACE(c.name);
        CKvApduAnswer a;
        std::copy(answer, answer + c.received, a.Data());
        *a.LengthWord() = c.received;
        uint32_t length = sizeof out;
        EXPECT_EQ(KvApduPrefixed(a, out, &length), c.rc);
        if (c.rc == KV_OK) {
            EXPECT_EQ(length, 2u);
            EXPECT_EQ(out[1], 0xBB);
        }
    }
}

}  // namespace
