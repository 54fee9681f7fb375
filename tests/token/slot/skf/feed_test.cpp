// A long run of data for a session key's operation goes to the slot layer in pieces (each slot
// call holds the device on its own, so other processes reach the token between them), and only
// when every piece's output is sure to fit the caller's buffer; otherwise in one call, which
// reports a short buffer before anything is sent.

#include <gtest/gtest.h>

#include <vector>

#include "FakeSlotClient.h"
#include "slot/skf/cipher/SkfTempKey.h"

namespace {

TEST(SkfFeed, LongRunsGoInPiecesThatAlwaysFit) {
    const struct {
        const char* what;
        uint32_t length;
        uint32_t capacity;
        uint32_t carried;
        std::vector<uint32_t> calls;
    } cases[] = {
        {"a run that fills its buffer, fresh", 10000, 10000, 0, {4096, 4096, 1808}},
        {"room for what earlier updates held back", 10000, 10016, 16, {4096, 4096, 1808}},
        {"no room for what earlier updates held back", 10000, 10000, 16, {10000}},
        {"a buffer shorter than the run", 10000, 9999, 0, {10000}},
        {"one piece's worth", 4096, 4096, 0, {4096}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake().updateLengths.clear();
        std::vector<uint8_t> in(c.length);
        for (uint32_t i = 0; i < c.length; ++i) {
            in[i] = static_cast<uint8_t>(i * 7);
        }
        std::vector<uint8_t> out(c.capacity);
        uint32_t length = c.capacity;
        const uint32_t rc = SkfSKeyFeed(1, in.data(), c.length, out.data(), &length, c.carried);
        EXPECT_EQ(Fake().updateLengths, c.calls);
        if (c.capacity >= c.length) {
            ASSERT_EQ(rc, 0u);
            EXPECT_EQ(length, c.length);
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + length), in);
        } else {
            EXPECT_EQ(rc, 0xE0600005u);
            EXPECT_EQ(length, c.length);
        }
    }
    // A size query asks once.
    Fake().updateLengths.clear();
    uint32_t length = 0;
    EXPECT_EQ(SkfSKeyFeed(1, std::vector<uint8_t>(10000).data(), 10000, nullptr, &length, 0), 0u);
    EXPECT_EQ(Fake().updateLengths, std::vector<uint32_t>{10000});
}

}  // namespace
