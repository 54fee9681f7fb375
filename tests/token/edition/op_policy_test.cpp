#include <gtest/gtest.h>

#include <cstdint>

#include "KvTestHookTables.h"
#include "base/KvHooks.h"
#include "edition/KvEditionHooks.h"
#include "slot_token_info_stub.h"

// This program's hook tables: the base layer's fillers and the edition's policy filler, which
// reads the stand-in token information.
KV_TEST_BASE_HOOK_TABLES(KvEdGetOpPolicy);

namespace {

class OpPolicy : public ::testing::Test {
protected:
    void SetUp() override { g_tokenInfo = TokenInfoStub(); }
    void TearDown() override { g_tokenInfo = TokenInfoStub(); }

    struct Answer {
        uint32_t value, flag, third;
    };
    Answer Ask(uint32_t operation) {
        Answer a{2, 1, 0xAA};
        EXPECT_EQ(KV_OK, KvSlotHooks.slots.getOpPolicy(5, operation, &a.value, &a.flag, &a.third));
        return a;
    }
};

TEST_F(OpPolicy, OperationsMapToTheTriples) {
    struct Case {
        uint32_t operation;
        Answer built;  // the token's shared cache is built (state 2)
        Answer other;  // any other state
    };
    // Shipped triple values: 0, 1, 1, 1, 0, 1, 1; all flags and third words 0.
    const Case cases[] = {
        {0, {1, 0, 1}, {1, 0, 1}}, {1, {1, 0, 0}, {1, 0, 0}}, {2, {1, 0, 0}, {1, 0, 0}},
        {3, {1, 0, 0}, {1, 0, 0}}, {4, {0, 0, 0}, {0, 0, 0}}, {5, {1, 0, 0}, {1, 0, 0}},
        {6, {1, 0, 0}, {0, 0, 0}}, {7, {1, 0, 0}, {1, 0, 0}}, {8, {1, 0, 0}, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        for (uint32_t state : {2u, 1u}) {
            g_tokenInfo.state = state;
            const Answer a = Ask(c.operation);
            const Answer& want = state == 2 ? c.built : c.other;
            EXPECT_EQ(want.value, a.value);
            EXPECT_EQ(want.flag, a.flag);
            EXPECT_EQ(want.third, a.third);
        }
    }
    EXPECT_TRUE(g_tokenInfo.headerSeen);
    EXPECT_EQ(5u, g_tokenInfo.lastSlot);
}

TEST_F(OpPolicy, OutputsStayWhenNothingIsKnown) {
    // Beyond the last operation only the third word is written.
    Answer a = Ask(9);
    EXPECT_EQ(2u, a.value);
    EXPECT_EQ(1u, a.flag);
    EXPECT_EQ(0u, a.third);

    // A failing token information query leaves every output as the caller preset it.
    g_tokenInfo.result = 0xE0603000;
    a = Ask(1);
    EXPECT_EQ(2u, a.value);
    EXPECT_EQ(1u, a.flag);
    EXPECT_EQ(0xAAu, a.third);

    // The third word may be left out.
    g_tokenInfo.result = 0;
    uint32_t value = 2, flag = 1;
    EXPECT_EQ(KV_OK, KvEdGetOpPolicy(1, 0, &value, &flag, nullptr));
    EXPECT_EQ(1u, value);
}

}  // namespace
