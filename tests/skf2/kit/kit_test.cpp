// The client kit with a second-family token: libdrav_1r99 named by its configuration record
// (type 99) next to the token library's (type 41). The kit lists both families' tokens and
// works on the second family's through the driver.

#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <cstring>
#include <string>
#include <vector>

#include "KitVirtualToken.h"
#include "api/drav_c_api.h"
#include "cfg/drav_c_config.h"
#include "device/vlto_gm_skf.h"
#include "skf/gm_skf_funcs.h"

namespace {

constexpr uint32_t kDriverType = 99;
constexpr const char* kDriverVid = "ZR";
constexpr const char* kUserPin = "11223344";

// The length goes in as the size of the buffer. Each serial is copied into a std::string, so the
// list stays valid after cJSON_Delete frees the parsed text.
std::vector<std::string> ListedKeySns() {
    std::string text(65536, '\0');
    uint32_t length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(DRAV_C_ListPluginDevice(text.data(), &length), 0);
    std::vector<std::string> keySNs;
    cJSON* json = cJSON_Parse(text.c_str());
    const cJSON* item = nullptr;
    cJSON_ArrayForEach(item, json) {
        keySNs.push_back(cJSON_GetObjectItem(item, "keySN")->valuestring);
    }
    cJSON_Delete(json);
    return keySNs;
}

TEST(KitWithSecondDriver, ListsBothFamiliesAndWorksOnTheSecondThroughTheDriver) {
    KitTest::CKitVirtualToken tokens;
    ASSERT_TRUE(tokens.Start());
    ASSERT_TRUE(tokens.Plug("1-2"));
    // The PIN, application and key types given here are the ones the calls to the driver use
    // further down.
    ASSERT_TRUE(
        tokens.Plug("1-3", std::string("family=2 app=APP keys=rsa,sm2 userpin=") + kUserPin));
    ASSERT_EQ(
        DRAV_C_SetConfigInfo(
            KitTest::ConfigArray({KitTest::TokenRecord(),
                                  KitTest::ConfigRecord(kDriverType, kDriverVid, KV_SKF2_LIBRARY)})
                .c_str()),
        0);

    std::string first;
    std::string second;
    // The prefix before the underscore tells the families apart. With one token of each plugged
    // in, each variable is set once.
    for (const std::string& keySN : ListedKeySns()) {
        (keySN.compare(0, 3, "ZR_") == 0 ? second : first) = keySN;
    }
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(first.compare(0, 3, "VT_"), 0);

    GM_SKF_CTX* ctx = nullptr;
    ASSERT_EQ(GM_SKF_CTX_Initialize(&ctx, 0, second.c_str(), 0), 0);
    ASSERT_NE(ctx, nullptr);
    // The context was opened by keySN alone, so its type shows which configuration record the kit
    // chose.
    EXPECT_EQ(ctx->type, kDriverType);
    // The driver's own name for the token is the serial number the keySN carries.
    char names[256] = {};
    ULONG size = sizeof(names);
    // SKF_EnumDev returns a list of names, each ended by a zero byte. Read as a C string it gives
    // the first, which is enough with one such token plugged in.
    ASSERT_EQ(GM_SKF_BIND(ctx->module, SKF_EnumDev)(1, names, &size), 0u);
    EXPECT_EQ(std::string(kDriverVid) + "_" + names, second);

    HAPPLICATION app = nullptr;
    ULONG tries = 0;
    ASSERT_EQ(
        GM_SKF_BIND(ctx->module, SKF_OpenApplication)(ctx->hDev, const_cast<char*>("APP"), &app),
        0u);
    // The PIN is verified on the open application before the container is opened and its key
    // signs.
    EXPECT_EQ(GM_SKF_BIND(ctx->module, SKF_VerifyPIN)(app, USER_TYPE, const_cast<char*>(kUserPin),
                                                      &tries),
              0u);
    HCONTAINER container = nullptr;
    ASSERT_EQ(
        GM_SKF_BIND(ctx->module, SKF_OpenContainer)(app, const_cast<char*>("sm2-2"), &container),
        0u);
    // Any 32 bytes will do as a digest, since the test checks that signing succeeds and does not
    // verify the signature.
    BYTE digest[32] = {0x5a};
    ECCSIGNATUREBLOB signature{};
    EXPECT_EQ(GM_SKF_BIND(ctx->module, SKF_ECCSignData)(container, digest, 32, &signature), 0u);
    // Handles are closed from the inside out. The context goes last because the driver's functions
    // are reached through its module.
    GM_SKF_BIND(ctx->module, SKF_CloseContainer)(container);
    GM_SKF_BIND(ctx->module, SKF_CloseApplication)(app);
    GM_SKF_CTX_Finalize(ctx);
}

}  // namespace
