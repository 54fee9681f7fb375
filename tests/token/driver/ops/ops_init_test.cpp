// Token initialisation through the driver table, with an edition hook of the test's own that
// formats the virtual token (its factory reset) the way an edition that formats tokens would:
// the shared cache is rebuilt from the token as it then is, and the process's sessions go.

#include <cstring>
#include <string>

#include "KvSimDaemonProcess.h"
#include "KvTestDriverHookTables.h"
#include "OpsFixture.h"
#include "base/KvEditionProfile.h"
#include "driver/ctx/context/KvTokCtx.h"
#include "driver/ops/open/KvTokOpen.h"
#include "driver/ops/open/KvTokTokenInfo.h"

namespace {

// What the test's hook does with the parameter the entry hands it.
struct InitParam {
    uint32_t refuse;        // non-zero: answer this, touch nothing
    const char* provision;  // after the reset, a `provision` line's options, or null
};

KvSim::CKvSimDaemonProcess* g_daemon = nullptr;
constexpr uint32_t kInitBufferSize = 1024;

}  // namespace

// KvTokenHooks slot 6 of this test binary: the edition's formatting step.
uint32_t KvEdRefreshHook(uint32_t, const void* parameter, uint8_t* buffer, uint32_t* length) {
    const auto* p = static_cast<const InitParam*>(parameter);
    if (p == nullptr || buffer == nullptr || length == nullptr || *length != kInitBufferSize) {
        return KV_ERR_TOK_BAD_ARG;
    }
    if (p->refuse != 0) {
        return p->refuse;
    }
    if (g_daemon == nullptr || !g_daemon->Ctl("reset 1-2")) {
        return KV_ERR_INVALID_DATA;
    }
    if (p->provision != nullptr && !g_daemon->Ctl(std::string("provision 1-2 ") + p->provision)) {
        return KV_ERR_INVALID_DATA;
    }
    return 0;
}

// This program's hook tables: the base layer's and the token driver's fillers, and the
// formatting step above.
KV_TEST_DRIVER_HOOK_TABLES(KvEdRefreshHook);

namespace KvOpsTest {
namespace {

class COpsInitTest : public COpsProfileTest {
protected:
    void SetUp() override {
        COpsProfileTest::SetUp();
        g_daemon = &daemon_;
    }
    void TearDown() override {
        g_daemon = nullptr;
        COpsProfileTest::TearDown();
    }
    uint32_t Init(const InitParam& p) {
        return Call<decltype(KvTokInitToken)>(KV_TOK_FN_INIT_TOKEN, slot_,
                                              static_cast<const void*>(&p));
    }
    BlkTokenInfoTag Info() {
        BlkTokenInfoTag info = {};
        info.size = sizeof(info);
        EXPECT_EQ((Call<decltype(KvTokGetTokenInfo)>(KV_TOK_FN_GET_TOKEN_INFO, slot_, &info)), 0u);
        return info;
    }
    std::string Label() {
        const BlkTokenInfoTag info = Info();
        return std::string(info.label, info.labelLen <= sizeof(info.label) ? info.labelLen : 0);
    }
    BlkTokenCtxTag* Ctx() {
        BlkTokenCtxTag* ctx = nullptr;
        EXPECT_EQ(KvTokGetCtx(slot_, &ctx), 0u);
        return ctx;
    }
    uint32_t AppInfo(uint32_t session, BlkTokenAppInfoTag* info) {
        return Call<decltype(KvTokAppGetInfo)>(KV_TOK_FN_APP_GET_INFO, slot_, session, info);
    }
    // An application with a container and its certificate, and a label of the test's own.
    void FillToken(uint32_t* session) {
        ASSERT_EQ(CreateApp("INITAPP", session), 0u);
        ASSERT_EQ(VerifyUser(*session, kUserPin), 0u);
        uint32_t cnt = 0;
        ASSERT_EQ(CreateContainer(*session, "before-init", &cnt), 0u);
        const uint8_t cert[] = {0x30, 0x03, 0x02, 0x01, 0x07};
        ASSERT_EQ((Call<decltype(KvTokCntWriteCert)>(KV_TOK_FN_CNT_WRITE_CERT, slot_, *session, cnt,
                                                     uint32_t(KV_KEY_SPEC_SIGNING), cert,
                                                     uint32_t(sizeof(cert)))),
                  0u);
        const char label[] = "before-init";
        ASSERT_EQ((Call<decltype(KvTokChangeLabel)>(KV_TOK_FN_CHANGE_LABEL, slot_,
                                                    reinterpret_cast<const uint8_t*>(label),
                                                    uint32_t(strlen(label)))),
                  0u);
        ASSERT_EQ(Label(), "before-init");
    }
};

TEST_F(COpsInitTest, InitialisationRebuildsTheSharedCacheFromTheFormattedToken) {
    uint32_t session = 0;
    ASSERT_NO_FATAL_FAILURE(FillToken(&session));
    BlkTokenCtxTag* ctx = Ctx();
    ASSERT_NE(ctx, nullptr);
    const BlkTokenShmTag* shared = ctx->cache;
    ASSERT_NE(shared->prop.used, 0u) << "the certificate is cached";
    uint32_t before[KV_TOK_COUNTERS];
    memcpy(before, shared->counters, sizeof(before));
    const uint64_t pid = shared->pid;

    ASSERT_EQ(Init({0, nullptr}), 0u);

    // The token as it now is: no application, its factory label read anew.
    EXPECT_STREQ(Apps().c_str(), "") << "no application left";
    EXPECT_EQ(Label(), "vtoken");
    // The shared image was rebuilt: built, for this device, header carried over, content gone.
    EXPECT_EQ(shared->state, KV_TOK_STATE_BUILT);
    EXPECT_EQ(shared->deviceId, slot_);
    EXPECT_EQ(shared->pid, pid);
    EXPECT_EQ(shared->counters[KV_TOK_CNT_CONTENT], before[KV_TOK_CNT_CONTENT] + 1);
    EXPECT_EQ(shared->counters[KV_TOK_CNT_TOTAL], before[KV_TOK_CNT_TOTAL] + 1);
    EXPECT_EQ(shared->counters[KV_TOK_CNT_PIN], before[KV_TOK_CNT_PIN]);
    for (uint32_t i = 0; i < KV_TOK_PSEUDO_APP; ++i) {
        EXPECT_EQ(shared->apps[i].name[0], '\0') << "application record " << i;
    }
    for (uint32_t i = 0; i < KV_TOK_CNTS; ++i) {
        EXPECT_EQ(shared->cnts[i].name[0], '\0') << "container record " << i;
    }
    EXPECT_EQ(shared->prop.used, 0u);
    // This process's sessions are gone with them.
    BlkTokenAppInfoTag info = {};
    EXPECT_EQ(AppInfo(session, &info), KV_ERR_TOK_NOT_FOUND);

    // The token serves again from the rebuilt cache: the same names start afresh.
    uint32_t again = 0;
    ASSERT_EQ(CreateApp("INITAPP", &again), 0u);
    ASSERT_EQ(VerifyUser(again, kUserPin), 0u);
    uint32_t cnt = 0;
    ASSERT_EQ(CreateContainer(again, "before-init", &cnt), 0u);
    uint8_t cert[64] = {};
    uint32_t certLen = sizeof(cert);
    EXPECT_EQ((Call<decltype(KvTokCntReadCert)>(KV_TOK_FN_CNT_READ_CERT, slot_, again, cnt,
                                                uint32_t(KV_KEY_SPEC_SIGNING), cert, &certLen)),
              KV_ERR_CARD_BASE | 0x6A82)
        << "no certificate of the container before the initialisation";
}

TEST_F(COpsInitTest, RefusedPreparationChangesNothing) {
    uint32_t session = 0;
    ASSERT_NO_FATAL_FAILURE(FillToken(&session));
    const BlkTokenShmTag* shared = Ctx()->cache;
    uint32_t before[KV_TOK_COUNTERS];
    memcpy(before, shared->counters, sizeof(before));
    const uint32_t used = shared->prop.used;

    // This edition's own hook answers all bits set.
    EXPECT_EQ(Init({0xFFFFFFFF, nullptr}), 0xFFFFFFFFu);
    EXPECT_EQ(memcmp(before, shared->counters, sizeof(before)), 0);
    EXPECT_EQ(shared->prop.used, used);
    BlkTokenAppInfoTag info = {};
    ASSERT_EQ(AppInfo(session, &info), 0u);
    EXPECT_STREQ(info.name, "INITAPP");
    EXPECT_EQ(Label(), "before-init");
    EXPECT_NE(Apps().find("INITAPP"), std::string::npos);
}

TEST_F(COpsInitTest, DefaultApplicationIsOpenedAfterTheInitialisation) {
    profile_->defaultAppFlag = 1;
    strcpy(profile_->defaultAppName, "DEFAPP");
    // The formatted token gets its default application from the hook.
    ASSERT_EQ(Init({0, "app=DEFAPP"}), 0u);
    BlkTokenAppInfoTag info = {};
    ASSERT_EQ(AppInfo(0, &info), 0u);
    EXPECT_STREQ(info.name, "DEFAPP");
    const BlkTokenInfoTag token = Info();
    EXPECT_EQ(token.flags & KV_TOK_INFO_INITIALISED, KV_TOK_INFO_INITIALISED);
    EXPECT_EQ(token.figuresFromSession, 1u);
    EXPECT_EQ(token.userPinMaxTries, 10u) << "the provisioned application's figures";

    // Without it on the token the initialisation still succeeds; the open creates it later.
    ASSERT_EQ(Init({0, nullptr}), 0u);
    EXPECT_EQ(AppInfo(0, &info), KV_ERR_TOK_NOT_FOUND);
}

}  // namespace
}  // namespace KvOpsTest
