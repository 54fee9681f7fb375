// The device layer of a token library built without device-authentication keys, as a product
// build is until the integrator gives KV_DEVICE_AUTH_KEYS: it trusts no token, so the secure
// channel's negotiation fails in every mode with KV_ERR_SC_NEGOTIATION and no command travels
// protected, while plain commands still reach the token.

#include <sstream>

#include "DeviceFixture.h"
#include "platform/base/KvResult.h"
#include "base/device/KvDevAuthKeys.h"
#include "base/device/KvDevSecure.h"

namespace KvDevTest {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(KeylessConfiguration, HoldsNoDeviceAuthenticationKey) {
    uint8_t key[KV_DEV_AUTH_RSA_LARGE];
    uint32_t length = 1;
    EXPECT_EQ(KvDevGetAuthPubKey(0, key, &length), KV_ERR_NOT_SET_UP);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(KvDevGetAuthPubKey(1, key, &length), KV_ERR_NOT_SET_UP);
    EXPECT_EQ(KvDevGetAuthSm2Key(key), KV_ERR_NOT_SET_UP);
}

class KeylessChannelTest : public CDeviceTest {
protected:
    // Whether the token saw a protected command (80 33 53 4D).
    bool SawProtected() {
        std::istringstream log(Ctl("log 1-2"));
        for (std::string line; std::getline(log, line);) {
            if (line.rfind("8033534D", 0) == 0)
                return true;
        }
        return false;
    }
};

TEST_F(KeylessChannelTest, EveryModeFailsTheNegotiation) {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " " << c.plug);
        Ctl("remove 1-2");
        Ctl(std::string("plug 1-2 ") + c.plug);
        std::vector<uint32_t> added;
        ASSERT_EQ(Refresh(&added), 0u);
        ASSERT_EQ(added.size(), 1u);
        Ctl("log 1-2 clear");
        Bytes answer;
        EXPECT_EQ(Transmit(added[0], c.mode, kDevInfo, &answer), KV_ERR_SC_NEGOTIATION);
        EXPECT_TRUE(answer.empty());
        EXPECT_FALSE(SawProtected());
        ASSERT_EQ(Transmit(added[0], 0, kDevInfo, &answer), 0u);
        EXPECT_FALSE(answer.empty());
    }
}

}  // namespace
}  // namespace KvDevTest
