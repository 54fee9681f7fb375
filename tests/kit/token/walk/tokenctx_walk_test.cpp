// Whole-token walks on the virtual token: the presence flags, the printed inventory and the
// deletion of every application.

#include <gtest/gtest.h>

#include "KitPrinted.h"
#include "KitTokenContext.h"
#include "skf/gm_skf_funcs.h"
#include "token/auth/vlto_gm_skf_auth.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "token/store/vlto_gm_skf_store.h"
#include "token/walk/vlto_gm_skf_walk.h"

namespace {

using namespace KitTest;

struct Flags {
    uint32_t rsa = 0;
    uint32_t sm2 = 0;
    uint32_t seal = 0;
};

// Also checks that the walk closed what it opened, so a caller can open the next area straight
// away.
Flags Enumerate(CTokenContext& c) {
    Flags f;
    EXPECT_EQ(GM_SKF_CTX_EnumRSAandSM2andSealInfo(c.ctx, &f.rsa, &f.sm2, &f.seal), 0);
    EXPECT_EQ(c.ctx->hApplication, nullptr);
    EXPECT_EQ(c.ctx->hContainer, nullptr);
    return f;
}

// A failed assertion returns with the area still open, which ends the calling test through
// ASSERT_NO_FATAL_FAILURE.
void StoreCertificate(CTokenContext& c, uint32_t usage) {
    ASSERT_NO_FATAL_FAILURE(c.Open(usage));
    Bytes key(1024);
    uint32_t length = static_cast<uint32_t>(key.size());
    ASSERT_EQ(GM_SKF_CTX_GenKeyPair(c.ctx, 2, 1024, key.data(), &length), 0);
    // The certificate belongs to a fresh P-256 key, not to the pair just generated. That is enough
    // here because the flags tell whether a certificate is stored, not whether it matches.
    const Bytes certificate = SelfSignedCertificate();
    ASSERT_EQ(GM_SKF_CTX_SetCertificate(c.ctx, 2, certificate.data(),
                                        static_cast<uint32_t>(certificate.size())),
              0);
    c.Close();
}

TEST(Walk, PresenceFlagsFollowWhatTheAreasHold) {
    CTokenContext c;
    ASSERT_NO_FATAL_FAILURE(c.Fresh());
    Flags f = Enumerate(c);
    // The flags are unsigned, so one sum of 0 stands for all three being 0.
    EXPECT_EQ(f.rsa + f.sm2 + f.seal, 0u);

    // An indexed picture is no seal picture.
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SEAL_PICTURE));
    ASSERT_EQ(GM_SKF_CTX_SetSealInfoEx(c.ctx, 1, Text("p"), 1), 0);
    c.Close();
    EXPECT_EQ(Enumerate(c).seal, 0u);

    ASSERT_NO_FATAL_FAILURE(StoreCertificate(c, DRAV_USAGE_RSA_SIGN));
    f = Enumerate(c);
    EXPECT_EQ(f.rsa, 1u);
    // Checked between the two steps so that an RSA certificate alone is seen not to raise the SM2
    // flag.
    EXPECT_EQ(f.sm2, 0u);
    ASSERT_NO_FATAL_FAILURE(StoreCertificate(c, DRAV_USAGE_SM2_SIGN));
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SEAL_PICTURE));
    ASSERT_EQ(GM_SKF_CTX_SetSealInfo(c.ctx, 2, Text("picture"), 7), 0);
    c.Close();
    f = Enumerate(c);
    EXPECT_EQ(f.rsa, 1u);
    EXPECT_EQ(f.sm2, 1u);
    EXPECT_EQ(f.seal, 1u);
}

TEST(Walk, InventoryPrintsEveryApplicationAndLeavesNoConnection) {
    CTokenContext c;
    ASSERT_NO_FATAL_FAILURE(c.Fresh());
    ASSERT_NO_FATAL_FAILURE(c.Open(DRAV_USAGE_SEAL_PICTURE));
    ASSERT_EQ(GM_SKF_CTX_SetSealInfo(c.ctx, 2, Text("picture"), 7), 0);
    const KitTest::Printed inventory = KitTest::WhilePrinting(
        [&] { EXPECT_EQ(GM_SKF_CTX_EnumAllInfo(c.ctx, nullptr, nullptr), 0); });
    // The inventory goes to stderr; stdout has to stay empty.
    EXPECT_EQ(inventory.out, "");
    const std::string& printed = inventory.err;
    for (const char* line :
         {"DEV_NAME:", "Application:VeltoRsa,Container:RSA1", "Application:VeltoRsa,Container:RSA2",
          "Application:VeltoEcc,Container:ECC", "Application:VeltoStamp,FileName:Picture"}) {
        EXPECT_NE(printed.find(line), std::string::npos) << line << "\n" << printed;
    }
    // The walk gives up the device connection as well as the application, so this context can open
    // no session afterwards, as the last check shows. Further work needs a new CTokenContext.
    EXPECT_EQ(c.ctx->hDev, nullptr);
    EXPECT_EQ(c.ctx->hApplication, nullptr);
    EXPECT_EQ(GM_SKF_CTX_OpenSession(c.ctx, DRAV_USAGE_RSA_SIGN) == 0, false);
}

TEST(Walk, DeleteAllApplicationsAfterDeviceAuthentication) {
    CTokenContext c;
    ASSERT_NO_FATAL_FAILURE(c.Fresh());
    ASSERT_EQ(GM_SKF_CTX_DoDeviceAuth(c.ctx, Text(kDeviceKey), 16), 0);
    EXPECT_EQ(GM_SKF_CTX_DelAllApp(c.ctx), 0);
    char list[256] = {};
    ULONG size = sizeof(list);
    ASSERT_EQ(GM_SKF_BIND(c.ctx->module, SKF_EnumApplication)(c.ctx->hDev, list, &size), 0u);
    // A list of names ends with an empty name, so a NUL in first place means no application is
    // left. The other token tests here begin with Fresh, which creates the areas again.
    EXPECT_EQ(list[0], '\0');
    // Nothing left to delete.
    EXPECT_EQ(GM_SKF_CTX_DelAllApp(c.ctx), 0);
    EXPECT_EQ(GM_SKF_CTX_DelAllApp(nullptr), -1);
}

TEST(Walk, NameLists) {
    const char list[] = "one\0two\0\0junk";
    // The size passed covers "junk" too, so the empty name after "two" must be what ends the list.
    EXPECT_EQ(drav_c_nameList(list, sizeof(list)), (std::vector<std::string>{"one", "two"}));
    const char unterminated[3] = {'a', 'b', 'c'};
    // Without any NUL the size is the bound: the three bytes make one name and nothing behind them
    // is read.
    EXPECT_EQ(drav_c_nameList(unterminated, 3), (std::vector<std::string>{"abc"}));
}

}  // namespace
