// When an exchange is tried once more, and what that does to the secure session.

#include <gtest/gtest.h>

#include "platform/base/KvResult.h"
#include "base/device/KvDevState.h"

namespace {

// KvDevRetryAfter gives two results: whether to send again, and, through the session it is handed,
// whether the established flag survives. Status 6FFA earns a repeat with the session kept, pseudo
// command or not. A bad or expired session is dropped in both cases, but the exchange is repeated
// just for a command that is not pseudo.
TEST(TransmitRetry, StatusWordsThatEarnASecondAttempt) {
    struct Case {
        uint32_t rc;
        bool pseudo;
        bool retry;
        bool sessionKept;
    };
    const Case cases[] = {
        {KV_OK, false, false, true},
        {KV_ERR_CARD_BASE | 0x6FFA, false, true, true},
        {KV_ERR_CARD_BASE | 0x6FFA, true, true, true},
        {KV_ERR_SW_SESSION_BAD, false, true, false},
        {KV_ERR_SW_SESSION_BAD, true, false, false},
        {KV_ERR_SW_SESSION_EXPIRED, false, true, false},
        {KV_ERR_SW_SESSION_EXPIRED, true, false, false},
        {KV_ERR_SW_DEVICE_GONE, false, false, true},
        {KV_ERR_CARD_BASE | 0x6A82, false, false, true},
        {KV_ERR_SC_NEGOTIATION, false, false, true},
        {KV_ERR_DEV_TIMEOUT, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.rc << (c.pseudo ? " pseudo" : ""));
        // A new session for each row, because the call may clear the flag and so spoil the rows
        // after it.
        KvDevSession session{};
        session.flags = KV_DEV_SESSION_ESTABLISHED;
        EXPECT_EQ(KvDevRetryAfter(c.rc, c.pseudo, &session), c.retry);
        EXPECT_EQ(session.flags == KV_DEV_SESSION_ESTABLISHED, c.sessionKept);
    }
}

}  // namespace
