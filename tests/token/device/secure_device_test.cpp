// The secure channel end to end on the virtual token: negotiation in every mode with the
// built-in keys of the configuration, protected exchanges, renegotiation after the token drops
// the session, sessions of their own per process, and tampered answers refused.

#include <sstream>

#include "DeviceFixture.h"
#include "platform/base/KvResult.h"
#include "KvSimAuthKeys.h"
#include "base/device/KvDevAuthKeys.h"
#include "base/device/KvDevSecure.h"
#include "base/device/KvDevState.h"

namespace KvDevTest {
namespace {

using Bytes = std::vector<uint8_t>;

class SecureChannelTest : public CDeviceTest {
protected:
    // Exchanges the token saw whose command starts with `hexPrefix`.
    int Count(const std::string& hexPrefix) {
        std::istringstream log(Ctl("log 1-2"));
        int n = 0;
        for (std::string line; std::getline(log, line);) {
            n += line.rfind(hexPrefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }
    static constexpr const char* kNegotiate = "80334B4E";
    static constexpr const char* kProtected = "8033534D";
};

TEST(DeviceAuthKeys, ConfigurationHoldsTheSimulatedTokensPublicKeys) {
    const KvSim::BlkSimAuthPublicTag expected = KvSim::AuthPublicKeys();
    uint8_t key[KV_DEV_AUTH_RSA_LARGE];
    uint32_t length = 0;
    ASSERT_EQ(KvDevGetAuthPubKey(0, key, &length), 0u);
    EXPECT_EQ(Bytes(key, key + length), expected.rsa2048);
    ASSERT_EQ(KvDevGetAuthPubKey(1, key, &length), 0u);
    EXPECT_EQ(Bytes(key, key + length), expected.rsa1024);
    ASSERT_EQ(KvDevGetAuthSm2Key(key), 0u);
    EXPECT_EQ(Bytes(key, key + KV_DEV_AUTH_SM2), expected.sm2);
}

TEST_F(SecureChannelTest, EveryModeCarriesProtectedCommands) {
    struct Case {
        const char* plug;
        uint32_t mode;
    };
    const Case cases[] = {
        {"", KV_DEV_MODE_RSA_SIGNED},
        {"authkey=1024", KV_DEV_MODE_RSA_SIGNED},
        {"", KV_DEV_MODE_RSA},
        {"", KV_DEV_MODE_SM2},
    };
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    Bytes reference;
    ASSERT_EQ(Transmit(slots[0], 0, kDevInfo, &reference), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.plug);
        Ctl("remove 1-2");
        Ctl(std::string("plug 1-2 ") + c.plug);
        std::vector<uint32_t> added;
        ASSERT_EQ(Refresh(&added), 0u);
        ASSERT_EQ(added.size(), 1u);
        for (int round = 0; round < 3; ++round) {
            Bytes answer;
            ASSERT_EQ(Transmit(added[0], c.mode, kDevInfo, &answer), 0u);
            EXPECT_EQ(answer.size(), reference.size());
            // The serial and label are the card's own; the fixed head is the same.
            EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 4),
                      Bytes(reference.begin(), reference.begin() + 4));
        }
        // An error status comes back through the protection.
        Bytes answer;
        EXPECT_EQ(Transmit(added[0], c.mode, {0x80, 0xFE, 0x00, 0x00, 0x00}, &answer),
                  KV_ERR_CARD_BASE | 0x6D00);
        EXPECT_EQ(Count(kNegotiate), c.mode == KV_DEV_MODE_RSA_SIGNED ? 2 : 1);
        EXPECT_EQ(Count(kProtected), 4);
        EXPECT_EQ(Count("8004"), 0) << "no command travels in plain";
    }
}

TEST_F(SecureChannelTest, DroppedSessionIsNegotiatedAgainOnce) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    for (uint32_t mode : {KV_DEV_MODE_RSA, KV_DEV_MODE_SM2}) {
        SCOPED_TRACE(mode);
        Bytes answer;
        ASSERT_EQ(Transmit(slots[0], mode, kDevInfo, &answer), 0u);
        Ctl("log 1-2 clear");
        Ctl("expire 1-2");
        ASSERT_EQ(Transmit(slots[0], mode, kDevInfo, &answer), 0u);
        EXPECT_FALSE(answer.empty());
        // The refused command, the new negotiation, the command again.
        EXPECT_EQ(Count(kProtected), 2);
        EXPECT_EQ(Count(kNegotiate), 1);
    }
}

TEST_F(SecureChannelTest, TamperedProtectedAnswerIsRefused) {
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    for (uint32_t mode : {KV_DEV_MODE_RSA_SIGNED, KV_DEV_MODE_SM2}) {
        SCOPED_TRACE(mode);
        Bytes answer;
        ASSERT_EQ(Transmit(slots[0], mode, kDevInfo, &answer), 0u);
        // Whole blocks of foreign bytes in front of the status word: the padding no longer
        // decodes, the session counts as broken, and the retry negotiates a new one.
        Ctl("fault 1-2 oversize 16");
        Ctl("log 1-2 clear");
        ASSERT_EQ(Transmit(slots[0], mode, kDevInfo, &answer), 0u);
        EXPECT_EQ(Count(kNegotiate), mode == KV_DEV_MODE_RSA_SIGNED ? 2 : 1);
        // Every answer tampered with: nothing reaches the caller.
        Ctl("fault 1-2 oversize 16 count=0");
        EXPECT_NE(Transmit(slots[0], mode, kDevInfo, &answer), 0u);
        EXPECT_TRUE(answer.empty());
        // A length that is no multiple of the block.
        Ctl("fault 1-2 clear");
        ASSERT_EQ(Transmit(slots[0], mode, kDevInfo, &answer), 0u);
        Ctl("fault 1-2 oversize 3");
        EXPECT_EQ(Transmit(slots[0], mode, kDevInfo, &answer), KV_ERR_SC_BAD_LENGTH);
        EXPECT_TRUE(answer.empty());
        Ctl("fault 1-2 clear");
    }
}

TEST_F(SecureChannelTest, ProcessesHoldSessionsOfTheirOwn) {
    Ctl("plug 1-2");
    const KvDevConfig config = Config();
    // Each child negotiates once and then keeps its session while the others use theirs.
    std::vector<std::unique_ptr<CChild>> children;
    for (uint32_t mode : {KV_DEV_MODE_RSA, KV_DEV_MODE_SM2, KV_DEV_MODE_RSA_SIGNED}) {
        children.push_back(std::make_unique<CChild>([&config, mode](CChild&) {
            const uint32_t slot = InitOneSlot(config);
            if (slot == 0) {
                return 1;
            }
            for (int i = 0; i < 10; ++i) {
                uint8_t answer[4096];
                uint32_t length = sizeof answer;
                KvDevLock(slot, -1);
                const uint32_t rc = KvDevTransmit(slot, mode, kDevInfo.data(), 5, answer, &length);
                KvDevUnlock(slot);
                if (rc != 0 || length == 0) {
                    return 2;
                }
            }
            return KvDevFinal() == 0 ? 0 : 3;
        }));
    }
    for (auto& child : children) {
        std::vector<std::string> lines;
        EXPECT_TRUE(child->Wait(&lines));
    }
    EXPECT_EQ(Count(kNegotiate), 4);  // one per process, two commands for mode 2
    EXPECT_EQ(Count(kProtected), 30);
}

// A relay to the real token that flips one byte of one answer: the negotiation must notice
// every field it relies on.
struct Tamper {
    KvTransportOps ops;
    void* channel;
    uint32_t exchange;  // which answer (0-based) to change
    uint32_t offset;    // the byte to flip; beyond the answer: none
    uint32_t seen;

    static uint32_t Transmit(void* self, uint32_t mode, const uint8_t* command, uint32_t length,
                             uint8_t* response, uint32_t* responseLength) {
        auto* t = static_cast<Tamper*>(self);
        const uint32_t rc =
            t->ops.transmit(t->channel, mode, command, length, response, responseLength);
        if (t->seen++ == t->exchange && response != nullptr && responseLength != nullptr &&
            t->offset < *responseLength) {
            response[t->offset] ^= 0x01;
        }
        return rc;
    }
};

TEST_F(SecureChannelTest, NegotiationRefusesEveryTamperedField) {
    struct Case {
        uint32_t mode;
        uint32_t exchange;
        uint32_t offset;
        const char* field;
    };
    const Case cases[] = {
        {KV_DEV_MODE_SM2, 0, 9999, "nothing changed"},
        {KV_DEV_MODE_SM2, 0, 1, "head (signed twice)"},
        {KV_DEV_MODE_SM2, 0, 10, "device key"},
        {KV_DEV_MODE_SM2, 0, 100, "certificate signature"},
        {KV_DEV_MODE_SM2, 0, 140, "C1"},
        {KV_DEV_MODE_SM2, 0, 200, "C3"},
        {KV_DEV_MODE_SM2, 0, 230, "C2"},
        {KV_DEV_MODE_SM2, 0, 311, "device signature"},
        {KV_DEV_MODE_RSA, 0, 9999, "nothing changed"},
        {KV_DEV_MODE_RSA, 0, 60, "certified modulus head"},
        {KV_DEV_MODE_RSA, 0, 190, "session block"},
        {KV_DEV_MODE_RSA, 0, 300, "device signature"},
        {KV_DEV_MODE_RSA_SIGNED, 0, 9999, "nothing changed"},
        {KV_DEV_MODE_RSA_SIGNED, 0, 5, "first answer's random echo"},
        {KV_DEV_MODE_RSA_SIGNED, 0, 100, "certified device modulus"},
        {KV_DEV_MODE_RSA_SIGNED, 1, 50, "session block"},
        {KV_DEV_MODE_RSA_SIGNED, 1, 200, "device signature"},
    };
    Ctl("plug 1-2");
    const std::vector<uint32_t> slots = InitAndRefresh();
    ASSERT_EQ(slots.size(), 1u);
    KvDevLocal* local = nullptr;
    KvDevShmSlot* shared = nullptr;
    ASSERT_EQ(KvDevGetSlot(slots[0], &local, &shared), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ": " << c.field);
        Tamper tamper = {{}, local->channel, c.exchange, c.offset, 0};
        ASSERT_EQ(KvDevGetTransportOps(shared->type, &tamper.ops), 0u);
        const KvApduLink link = {Tamper::Transmit, 0, &tamper, 0};
        KvDevSession session{};
        ASSERT_EQ(KvDevLock(slots[0], -1), 0u);
        const uint32_t rc = KvDevNegotiate(&link, c.mode, &session);
        KvDevUnlock(slots[0]);
        if (c.offset == 9999) {
            EXPECT_EQ(rc, 0u);
            EXPECT_EQ(session.flags, KV_DEV_SESSION_ESTABLISHED);
        } else {
            EXPECT_EQ(rc, KV_ERR_SC_NEGOTIATION);
            EXPECT_EQ(session.flags, 0u);
        }
    }
}

}  // namespace
}  // namespace KvDevTest
