// APDU chaining over a scripted transport: ENVELOPE splitting, 6AA6 and 61xx continuations,
// and the caller's answer capacity.

#include <gtest/gtest.h>

#include "FakeCard.h"
#include "platform/base/KvResult.h"
#include "base/device/KvDevApdu.h"

using namespace KvDevTest;

namespace {

// Builds a command of exactly total bytes: five fixed bytes, a two-byte length with the high byte
// first, then counting data. For 600 the length is 593, written as 02 51. The total must be at
// least 7, or the subtraction would wrap.
Bytes Extended(size_t total) {
    Bytes apdu = {0x80, 0x58, 0x00, 0x00, 0x00};
    const size_t lc = total - 7;
    apdu.push_back(static_cast<uint8_t>(lc >> 8));
    apdu.push_back(static_cast<uint8_t>(lc));
    for (size_t i = 0; i < lc; ++i) {
        apdu.push_back(static_cast<uint8_t>(i));
    }
    return apdu;
}

// Offers capacity bytes of room and then trims the answer to the length the call reports, so an
// empty answer means that length was 0.
uint32_t Send(CFakeCard& card, const Bytes& apdu, Bytes* answer, uint32_t capacity = 4096) {
    const KvApduLink link = card.Link();
    answer->assign(capacity, 0);
    uint32_t length = capacity;
    const uint32_t rc = KvApduTransmit(&link, apdu.data(), static_cast<uint32_t>(apdu.size()),
                                       answer->data(), &length);
    answer->resize(length);
    return rc;
}

}  // namespace

TEST(ApduEnvelope, ExtendedApduIsCutIntoPiecesWhenTheSlotAsks) {
    struct Case {
        size_t length;
        uint32_t split;
        std::vector<size_t> pieces;  // data bytes of each ENVELOPE, the empty one last
    };
    // With splitting on, the whole command including its header is cut into pieces of up to 255
    // bytes: 600 = 255 + 255 + 90. An empty piece follows in each case, even when 510 bytes fill
    // two pieces exactly.
    const Case cases[] = {
        {600, 1, {255, 255, 90, 0}},
        {600, 0, {}},
        {7, 1, {7, 0}},
        {510, 1, {255, 255, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes, split " << c.split);
        CFakeCard card;
        card.split = c.split;
        const Bytes apdu = c.length == 7 ? Hex("80 04 00 00 00 00 00") : Extended(c.length);
        // The pieces before the last get a bare success, and only the last one gets data. Writing
        // i + 1 on the left keeps an empty list from wrapping below zero.
        for (size_t i = 0; i + 1 < c.pieces.size(); ++i) {
            card.Answer({});
        }
        card.Answer({0xAB, 0xCD});
        Bytes answer;
        ASSERT_EQ(Send(card, apdu, &answer), KV_OK);
        EXPECT_EQ(answer, (Bytes{0xAB, 0xCD}));
        if (c.pieces.empty()) {
            ASSERT_EQ(card.sent.size(), 1u);
            EXPECT_EQ(card.sent[0], apdu);
            continue;
        }
        ASSERT_EQ(card.sent.size(), c.pieces.size());
        Bytes joined;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            const Bytes& s = card.sent[i];
            // Five header bytes come before the data, and the fifth holds the size of the piece.
            ASSERT_EQ(s.size(), 5 + c.pieces[i]);
            EXPECT_EQ(Bytes(s.begin(), s.begin() + 4), Hex("00 C2 00 00"));
            EXPECT_EQ(s[4], c.pieces[i] & 0xFF);
            joined.insert(joined.end(), s.begin() + 5, s.end());
        }
        EXPECT_EQ(joined, apdu);
    }
}

TEST(ApduEnvelope, FirstFailingPieceEndsTheExchange) {
    CFakeCard card;
    card.split = 1;
    card.Answer({});
    card.Answer({}, 0x6A80);
    Bytes answer;
    EXPECT_EQ(Send(card, Extended(600), &answer), KV_ERR_CARD_BASE | 0x6A80);
    // Neither the third data piece nor the closing empty one is sent after the refusal.
    EXPECT_EQ(card.sent.size(), 2u);
    EXPECT_TRUE(answer.empty());
}

TEST(ApduContinuation, PiecesAreAppendedInOrder) {
    CFakeCard card;
    card.Answer({1, 2, 3}, 0x6AA6);
    card.Answer({4, 5}, 0x6AA6);
    // The two kinds of continuation may follow one another. After 6AA6 the next command ends in
    // 08, like the original one; after 61xx it asks for the number of bytes in the low status
    // byte, so 6110 requests 0x10 = 16.
    card.Answer({6}, 0x6110);
    card.Answer(Bytes(16, 7), 0x6105);
    card.Answer(Bytes(5, 8));
    Bytes answer;
    ASSERT_EQ(Send(card, Hex("80 50 00 00 08"), &answer), KV_OK);
    Bytes expected = {1, 2, 3, 4, 5, 6};
    expected.insert(expected.end(), 16, 7);
    expected.insert(expected.end(), 5, 8);
    EXPECT_EQ(answer, expected);
    ASSERT_EQ(card.sent.size(), 5u);
    EXPECT_EQ(card.sent[1], Hex("00 A6 00 00 08"));
    EXPECT_EQ(card.sent[2], Hex("00 A6 00 00 08"));
    EXPECT_EQ(card.sent[3], Hex("00 C0 00 00 10"));
    EXPECT_EQ(card.sent[4], Hex("00 C0 00 00 05"));
}

TEST(ApduContinuation, StatusOfTheLastPieceIsTheResult) {
    CFakeCard card;
    card.Answer({1}, 0x6102);
    card.Answer({2}, 0x6A82);
    Bytes answer;
    EXPECT_EQ(Send(card, Hex("80 50 00 00 08"), &answer), KV_ERR_CARD_BASE | 0x6A82);
    // The error status does not discard the data: both pieces stay in the answer.
    EXPECT_EQ(answer, (Bytes{1, 2}));
}

TEST(ApduContinuation, WithoutBufferTheRestIsFetchedAndDropped) {
    CFakeCard card;
    card.Answer({1, 2}, 0x6AA6);
    card.Answer({3}, 0x6101);
    card.Answer({4});
    const KvApduLink link = card.Link();
    const Bytes apdu = Hex("80 50 00 00 08");
    // The continuation goes on without a buffer, so all three commands are sent and the last
    // status decides the result.
    EXPECT_EQ(KvApduTransmit(&link, apdu.data(), 5, nullptr, nullptr), KV_OK);
    EXPECT_EQ(card.sent.size(), 3u);
}

TEST(ApduCapacity, EveryPieceIsBoundedByTheCallersRoom) {
    struct Case {
        const char* name;
        std::vector<FakeAnswer> script;
        uint32_t capacity;
        uint32_t rc;
    };
    // The room is shared by all pieces and shrinks as they arrive: after 6 of 8 bytes a piece of 2
    // fits and one of 3 does not. The fake card refuses a piece larger than the room it is
    // offered.
    const Case cases[] = {
        {"first answer too long", {{Bytes(9, 1), 0x9000, 0}}, 8, KV_ERR_LINK_MALFORMED},
        {"6AA6 piece overflows",
         {{Bytes(6, 1), 0x6AA6, 0}, {Bytes(3, 2), 0x9000, 0}},
         8,
         KV_ERR_LINK_MALFORMED},
        {"61xx piece overflows",
         {{Bytes(8, 1), 0x6101, 0}, {Bytes(1, 2), 0x9000, 0}},
         8,
         KV_ERR_LINK_MALFORMED},
        {"exactly full", {{Bytes(6, 1), 0x6AA6, 0}, {Bytes(2, 2), 0x9000, 0}}, 8, KV_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeCard card;
        card.script.assign(c.script.begin(), c.script.end());
        // Guard bytes after the capacity must stay untouched.
        Bytes buffer(c.capacity + 16, 0xEE);
        uint32_t length = c.capacity;
        const KvApduLink link = card.Link();
        const Bytes apdu = Hex("80 50 00 00 08");
        EXPECT_EQ(KvApduTransmit(&link, apdu.data(), 5, buffer.data(), &length), c.rc);
        for (size_t i = c.capacity; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], 0xEE) << "byte " << i << " written beyond the capacity";
        }
        // After an overflow the length is 0, even where an earlier piece had fitted.
        EXPECT_EQ(length, c.rc == KV_OK ? c.capacity : 0u);
    }
}

TEST(ApduContinuation, EndlessContinuationIsCutOff) {
    CFakeCard card;
    // Scripts one answer more than the limit lets through. The error therefore comes from the
    // limit and not from an empty script, which would give KV_ERR_DEV_NO_DEVICE.
    for (uint32_t i = 0; i <= KV_APDU_MAX_CONTINUATIONS + 1; ++i) {
        card.Answer({}, 0x6100);
    }
    Bytes answer;
    EXPECT_EQ(Send(card, Hex("80 50 00 00 08"), &answer), KV_ERR_LINK_MALFORMED);
    // The first command plus the permitted number of continuations.
    EXPECT_EQ(card.sent.size(), KV_APDU_MAX_CONTINUATIONS + 1);
}

TEST(ApduTransport, FailureLeavesNoAnswerData) {
    CFakeCard card;
    // A non-zero failure is returned before the status word is looked at, so that can be 0. The
    // fake leaves the length alone in this case, so the empty answer is the work of
    // KvApduTransmit.
    card.script.push_back({{}, 0, KV_ERR_DEV_TIMEOUT});
    Bytes answer;
    EXPECT_EQ(Send(card, Hex("80 04 00 00 00"), &answer), KV_ERR_DEV_TIMEOUT);
    EXPECT_TRUE(answer.empty());
}
