// The exchange over a scripted card: GET RESPONSE chaining, the status buffer, SW1 = FF and
// transport failures.
#include <gtest/gtest.h>

#include "skf2/apdu/Skf2Exchange.h"
#include "Skf2ScriptedCard.h"

using namespace Skf2Test;

namespace {

// Sends commands through ZQ_Application_Manager to a scripted card and checks the return code,
// reply, status bytes and the commands the card received. Each test queues answers or sets a
// responder first, and most then go through one helper that gathers the results in a struct. The
// helper seeds the status with AA BB, so a status the call never wrote can be told from one it
// did.
struct Exchanged {
    int rc;
    Bytes reply;
    Bytes status;
};

Exchanged Exchange(CSkf2ScriptedCard& card, const Bytes& command, uint16_t capacity = 64) {
    Bytes reply(capacity, 0xEE);
    Bytes status = {0xAA, 0xBB};
    const int rc = ZQ_Application_Manager(card.handle(), static_cast<uint16_t>(command.size()),
                                          command.data(), reply.data(), capacity, status.data());
    // Both 0 and -1 give an empty reply; a negative rc cast to size_t would ask for an enormous
    // buffer.
    reply.resize(rc > 0 ? static_cast<size_t>(rc) : 0);
    return {rc, reply, status};
}

TEST(Skf2Exchange, GetResponseChainsUntilTheFinalStatus) {
    CSkf2ScriptedCard card;
    // SW2 of each 61xx answer becomes the last byte of the next GET RESPONSE: 6110 gives
    // 00c0000010, 6104 gives 00c0000004. rc is 4, the last reply's length, not 1 + 2 + 4.
    card.Queue({Sw(0x6110, Hex("01")), Sw(0x6104, Hex("0203")), Ok(Hex("04050607"))});
    const Exchanged e = Exchange(card, Hex("80340000 00"));
    EXPECT_EQ(4, e.rc);
    EXPECT_EQ(Hex("04050607"), e.reply) << "each GET RESPONSE reply replaces the last";
    EXPECT_EQ(Hex("0090"), e.status);
    EXPECT_EQ((std::vector<std::string>{"8034000000", "00c0000010", "00c0000004"}), card.Log());
}

TEST(Skf2Exchange, StatusWordsAndFailures) {
    struct Case {
        const char* name;
        std::vector<CardAnswer> answers;
        // rc 0 covers both an empty reply and a failed transport; only the status separates them,
        // c263 for the wrong PIN against d4fe.
        int rc;
        Bytes status;
    } const cases[] = {
        {"success", {Ok(Hex("0102"))}, 2, Hex("0090")},
        {"error stored SW2 first, length kept", {Sw(0x6A82, Hex("0102"))}, 2, Hex("826a")},
        {"wrong PIN", {Sw(0x63C2)}, 0, Hex("c263")},
        {"SW1 FF stores nothing", {Sw(0xFF01, Hex("01"))}, -1, Hex("aabb")},
        {"transport failure", {Fail()}, 0, Hex("d4fe")},
        {"failure in GET RESPONSE", {Sw(0x6102, Hex("01")), Fail()}, 0, Hex("d4fe")},
        {"reply over capacity", {Ok(Bytes(65, 1))}, 0, Hex("d4fe")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSkf2ScriptedCard card;
        for (const CardAnswer& a : c.answers) {
            card.Queue(a);
        }
        const Exchanged e = Exchange(card, Hex("00a4000000"));
        EXPECT_EQ(c.rc, e.rc);
        EXPECT_EQ(ToHex(c.status), ToHex(e.status));
    }
}

TEST(Skf2Exchange, EndlessGetResponseIsGivenUp) {
    CSkf2ScriptedCard card;
    card.responder = [](const Bytes&) { return Sw(0x6101, Hex("01")); };
    const Exchanged e = Exchange(card, Hex("00a4000000"));
    EXPECT_EQ(0, e.rc);
    EXPECT_EQ(Hex("d4fe"), e.status);
    // The first command counts too, hence one more than the GET RESPONSE rounds.
    EXPECT_EQ(static_cast<size_t>(SKF2_GET_RESPONSE_ROUNDS + 1), card.commands.size());
}

TEST(Skf2Exchange, NullStatusIsAllowed) {
    CSkf2ScriptedCard card;
    card.Queue(Sw(0x6A82));
    uint8_t reply[4];
    const uint8_t command[] = {0x00, 0xA4, 0x00, 0x00, 0x00};
    EXPECT_EQ(0, ZQ_Application_Manager(card.handle(), 5, command, reply, 4, nullptr));
}

}  // namespace
