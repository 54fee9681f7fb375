// The token-wide entries beyond the plain open: the extended-command mode that sends key-pair
// generation and signing through the tagged commands, the reset, and the default application
// that the open creates when the token lacks it.

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "OpsFixture.h"
#include "OpsOpenSsl.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/app/KvTokAppEntries.h"
#include "driver/ops/admin/KvTokAdmin.h"
#include "driver/ops/open/KvTokOpen.h"

namespace KvOpsTest {
namespace {

using PCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

// Whether OpenSSL takes sig as the signature of the digest by pub.
bool Verifies(const BlkAsymKeyTag& pub, const Bytes& digest, const Bytes& sig) {
    const bool sm2 = pub.algorithm == KV_ASYM_SM2;
    PKey key = sm2 ? Sm2Public(pub) : RsaPublic(pub);
    PCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!key || EVP_PKEY_verify_init(ctx.get()) != 1) {
        return false;
    }
    const Bytes der = sm2 ? SigDer(sig.data()) : sig;
    if (!sm2) {
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256());
    }
    return EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest.data(), digest.size()) == 1;
}

TEST_F(COpsKeyTest, ExtendedCommandModeGeneratesAndSignsThroughTaggedCommands) {
    ASSERT_EQ((Call<decltype(KvTokSetExtCmdMode)>(KV_TOK_FN_SET_EXT_CMD_MODE, slot_, 1u)), 0u);
    struct {
        const char* name;
        uint32_t alg;
        uint32_t bits;
        uint32_t hashAlg;
    } const cases[] = {{"ext-rsa", KV_ASYM_RSA, 2048, KV_HASH_SHA256},
                       {"ext-sm2", KV_ASYM_SM2, 256, KV_HASH_SM3}};
    const Bytes digest(32, 0xA7);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BlkAsymKeyTag pub = {};
        ASSERT_EQ(Generate(c.name, KV_KEY_SPEC_SIGNING, c.alg, c.bits, &pub), 0u);
        Bytes sig;
        ASSERT_EQ(Sign(KV_KEY_SPEC_SIGNING, c.hashAlg, digest.data(), 32u, &sig), 0u);
        EXPECT_TRUE(Verifies(pub, digest, sig));
    }
    // Back in the plain mode the same key signs through the short command.
    ASSERT_EQ((Call<decltype(KvTokSetExtCmdMode)>(KV_TOK_FN_SET_EXT_CMD_MODE, slot_, 0u)), 0u);
    Bytes sig;
    ASSERT_EQ(Sign(KV_KEY_SPEC_SIGNING, KV_HASH_SM3, digest.data(), 32u, &sig), 0u);
    BlkAsymKeyTag pub = {};
    ASSERT_EQ((Call<decltype(KvTokCntReadPubKey)>(KV_TOK_FN_CNT_READ_PUB_KEY, slot_, session_, cnt_,
                                                  uint32_t(KV_KEY_SPEC_SIGNING), &pub)),
              0u);
    EXPECT_TRUE(Verifies(pub, digest, sig));
}

TEST_F(COpsTest, ResetAnswersWithinItsBuffer) {
    uint8_t answer[4096];
    uint32_t length = sizeof(answer);
    const uint32_t rc = Call<decltype(KvTokReset)>(KV_TOK_FN_RESET, slot_, answer, &length);
    EXPECT_EQ(rc, 0u);
    EXPECT_LE(length, 2048u);
    EXPECT_EQ((Call<decltype(KvTokReset)>(KV_TOK_FN_RESET, slot_, answer, nullptr)),
              KV_ERR_TOK_BAD_ARG);
}

class COpsDefaultAppTest : public COpsProfileTest {
protected:
    uint32_t Reopen() {
        EXPECT_EQ((Call<decltype(KvTokClose)>(KV_TOK_FN_CLOSE, slot_, 0u)), 0u);
        return Call<decltype(KvTokOpen)>(KV_TOK_FN_OPEN, slot_, nullptr, nullptr);
    }
};

TEST_F(COpsDefaultAppTest, OpenCreatesTheMissingDefaultApplicationOrReportsWhy) {
    profile_->defaultAppFlag = 1;
    strcpy(profile_->defaultAppName, "DEFAPP");
    EXPECT_EQ(Apps().find("DEFAPP"), std::string::npos);
    // The default application is created in the tagged form, whose values only the edition
    // gives; with its slot empty the failed creation is the open's result, not a silent 0.
    EXPECT_EQ(Reopen(), KV_ERR_NO_HOOK);
    EXPECT_EQ(Apps().find("DEFAPP"), std::string::npos);
    // Present on the token: the open only opens it, and nothing new appears.
    ASSERT_TRUE(daemon_.Ctl("provision 1-2 app=DEFAPP"));
    const std::string apps = Apps();
    ASSERT_NE(apps.find("DEFAPP"), std::string::npos) << apps;
    ASSERT_EQ(Reopen(), 0u);
    EXPECT_EQ(Apps(), apps);
    // Another failure to open it leaves the token usable: the open still succeeds.
    ASSERT_TRUE(daemon_.Ctl("fault 1-2 sw 6A82"));
    EXPECT_EQ(Reopen(), 0u);
}

}  // namespace
}  // namespace KvOpsTest
