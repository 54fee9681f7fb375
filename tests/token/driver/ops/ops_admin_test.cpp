// Device authentication, media id, E0 item and remote unblock through the driver table.

#include <cstring>
#include <string>

#include "crypto/symm/KvSymm.h"
#include "OpsFixture.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/pin/KvTokPin.h"

namespace KvOpsTest {

// Drives the token's administrative entries through the driver table and checks them by their
// return codes and by what the token answers afterwards. The fixture adds a device-authentication
// round trip that the key-change test runs with the old and the new key. The remote unblock test
// depends on call order, since an unblock works once after the authentication parameter has been
// fetched.
const std::string kDevKey = "1234567812345678";

class COpsAdminFixture : public COpsTest {
protected:
    // Challenge and response: the token gives 8 random bytes, which are zero-filled to one 16-byte
    // block, encrypted with SM4-ECB under the key and sent back. A new challenge is drawn per
    // call, and the first non-zero code is returned.
    uint32_t DevAuth(const std::string& key) {
        uint8_t plain[16] = {};
        uint32_t rc = Call<decltype(KvTokGenRand)>(KV_TOK_FN_GEN_RAND, slot_, plain, 8u);
        if (rc != 0) {
            return rc;
        }
        uint8_t cipher[16] = {};
        uint32_t cipherLen = sizeof(cipher);
        rc = KvSymmEncEcb(KV_SYMM_SM4, reinterpret_cast<const uint8_t*>(key.data()), plain, 16,
                          cipher, &cipherLen);
        return rc != 0 ? rc : Call<decltype(KvTokDevAuth)>(KV_TOK_FN_DEV_AUTH, slot_, cipher, 16u);
    }
};

TEST_F(COpsAdminFixture, DeviceAuthenticationAndKeyChange) {
    EXPECT_NE(DevAuth("8765432187654321"), 0u);
    ASSERT_EQ(DevAuth(kDevKey), 0u);
    const std::string fresh = "abcdefghijklmnop";
    ASSERT_EQ((Call<decltype(KvTokChangeDevAuthKey)>(KV_TOK_FN_CHANGE_DEV_AUTH_KEY, slot_,
                                                     reinterpret_cast<const uint8_t*>(fresh.data()),
                                                     uint32_t(fresh.size()))),
              0u);
    EXPECT_EQ(DevAuth(fresh), 0u);
    // The old key has to fail now, otherwise the change would have added a key instead of
    // replacing it.
    EXPECT_NE(DevAuth(kDevKey), 0u);
    // A long key whose length minus its 4-byte head is not whole SM4 blocks.
    const uint8_t odd[22] = {};
    EXPECT_EQ(
        (Call<decltype(KvTokChangeDevAuthKey)>(KV_TOK_FN_CHANGE_DEV_AUTH_KEY, slot_, odd, 22u)),
        KV_ERR_TOK_BAD_ARG);
}

TEST_F(COpsAdminFixture, E0ItemLengths) {
    const uint8_t value[20] = {1, 2, 3, 4};
    struct {
        uint32_t length;
        // Lengths 20 and 4 are accepted while 19 and 3 are refused, so a check for a minimum
        // length alone would not pass.
        uint32_t rc;
    } cases[] = {{20, 0}, {19, KV_ERR_TOK_BAD_ARG}, {3, KV_ERR_TOK_BAD_ARG}, {4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ((Call<decltype(KvTokSetE0Param)>(KV_TOK_FN_SET_E0, slot_, value, c.length)),
                  c.rc);
    }
    EXPECT_EQ((Call<decltype(KvTokClearE0Param)>(KV_TOK_FN_CLEAR_E0, slot_)), 0u);
}

TEST_F(COpsAdminFixture, MediaIdChangeIsReadBackFromTheToken) {
    const std::string id = "NEWMEDIA0001";
    ASSERT_EQ((Call<decltype(KvTokChangeMediaId)>(KV_TOK_FN_CHANGE_MEDIA_ID, slot_,
                                                  reinterpret_cast<const uint8_t*>(id.data()),
                                                  uint32_t(id.size()))),
              0u);
    uint8_t media[64] = {};
    uint32_t mediaLen = sizeof(media);
    ASSERT_EQ((Call<decltype(KvTokGetMediaId)>(KV_TOK_FN_GET_MEDIA_ID, slot_, media, &mediaLen)),
              0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(media), mediaLen), id);
}

TEST_F(COpsAdminFixture, RemoteUnblockServesOneAttempt) {
    uint32_t session = 0;
    ASSERT_EQ(CreateApp("REMOTE", &session), 0u);
    const std::string pin = "24681357";
    uint8_t digest[32] = {};
    // KvHashData returns the digest length and not a status, so 32 means success here.
    ASSERT_EQ(KvHashData(KV_HASH_SM3, pin.data(), uint32_t(pin.size()), digest), 32u);
    const BlkTokRemoteUnblockTag request = {KV_TOK_REMOTE_KIND, KV_HASH_SM3, digest, 32};
    auto unblock = [&] {
        return Call<decltype(KvTokUnblockPinRemote)>(
            KV_TOK_FN_UNBLOCK_PIN_REMOTE, slot_, session, &request, 0u, 0u,
            reinterpret_cast<const uint8_t*>(pin.data()), uint32_t(pin.size()));
    };
    // No authentication parameter has been fetched yet, so there is nothing for the request to be
    // matched with.
    EXPECT_EQ(unblock(), KV_ERR_TOK_NOT_FOUND);

    uint8_t buffer[256] = {9, 9, 9, 9};
    uint32_t outLen = sizeof(buffer);
    // Session 255 is refused as a bad argument, and the failed fetch must not be taken for the one
    // the unblock needs.
    EXPECT_EQ((Call<decltype(KvTokGetRemoteAuthParam)>(KV_TOK_FN_GET_REMOTE_AUTH_PARAM, slot_, 255u,
                                                       0u, buffer, 4u, &outLen)),
              KV_ERR_TOK_BAD_ARG);
    // The length is both input and output, so the capacity is set again after the failed call.
    outLen = sizeof(buffer);
    ASSERT_EQ((Call<decltype(KvTokGetRemoteAuthParam)>(KV_TOK_FN_GET_REMOTE_AUTH_PARAM, slot_,
                                                       session, 0u, buffer, 4u, &outLen)),
              0u);
    EXPECT_EQ(unblock(), 0u);
    EXPECT_EQ(VerifyUser(session, pin), 0u);
    // The same request fails the second time because the first unblock used up the fetched
    // parameter.
    EXPECT_EQ(unblock(), KV_ERR_TOK_NOT_FOUND);
}

}  // namespace KvOpsTest
