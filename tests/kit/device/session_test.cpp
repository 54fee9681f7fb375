// The SKF context over the tests' SKF library: creation by keySN, the area table, opening and
// closing areas, area recreation, and what happens when a library lacks an entry point or a call
// fails.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "KitMockFixture.h"
#include "base/drav_c_codes.h"
#include "device/drav_usage.h"

namespace {

using KitTest::CKitMockTest;
using KitTest::kAdminPin;
using KitTest::kUserPin;

// Result codes of the SKF library itself. A test that expects one of them shows that the context
// hands on the library's own answer instead of turning it into a DRAV_E_ code.
constexpr ULONG kSarFail = 0x0A000001;
constexpr ULONG kSarAppNotExists = 0x0A00002E;

class SessionTest : public CKitMockTest {};

TEST_F(SessionTest, CreatedByKeySnConnectedBySerial) {
    ProvisionVeltoAreas(Mock(), "S2");
    long rc = -1;
    GM_SKF_CTX* ctx = Open("MOCK_S2", 0, &rc);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(ctx->type, 10u);
    // RTLD_NOLOAD loads nothing. It gives the handle of a library that is already in the process,
    // so equal pointers show that the context uses this very library.
    EXPECT_EQ(ctx->module, dlopen(KIT_MOCK_SKF, RTLD_NOW | RTLD_NOLOAD));
    EXPECT_NE(ctx->hDev, nullptr);
    EXPECT_EQ(ctx->layout, DRAV_LAYOUT_VELTO);
    // The whole call list is compared: a connection that works at once needs no SKF_EnumDev, and
    // the applications are listed but not opened. That leaves the device as the one open handle.
    EXPECT_EQ(Mock().Calls(), "SKF_ConnectDev,SKF_EnumApplication");
    EXPECT_EQ(Mock().OpenHandles(), 1u);
}

// SM-Application in first place sets layout 1, whatever was asked; otherwise the asked layout
// stands. With VeltoRsa first and SM-Application second, asking 1 gives 1 and asking 0 gives 0, so
// a later SM-Application does not count.
TEST_F(SessionTest, LayoutFromTheFirstApplication) {
    const struct {
        const char* name;
        const char* apps[2];
        uint32_t asked;
        uint32_t layout;
    } cases[] = {
        {"SM-Application first", {"SM-Application", "VeltoRsa"}, 0, 1},
        {"SM-Application second", {"VeltoRsa", "SM-Application"}, 1, 1},
        {"SM-Application second, layout 0 asked", {"VeltoRsa", "SM-Application"}, 0, 0},
        {"no application", {nullptr, nullptr}, 0, 0},
        {"no application, layout 1 asked", {nullptr, nullptr}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share the serial S1. An application left over from the round before could
        // come first in the list and decide the layout.
        Mock().Reset("S1");
        for (const char* app : c.apps) {
            if (app != nullptr) {
                Mock().AddApp("S1", app, kAdminPin, kUserPin);
            }
        }
        GM_SKF_CTX* ctx = Open("MOCK_S1", c.asked);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->layout, c.layout);
    }
}

TEST_F(SessionTest, ContextsWithoutLibraryOrDevice) {
    // A configuration record without a loaded library, and no record at all.
    for (const char* keySN : {"GONE_1", "NOPE_1"}) {
        SCOPED_TRACE(keySN);
        // Starts as success, so the expected code must have been written by the creation.
        long rc = 0;
        GM_SKF_CTX* ctx = Open(keySN, 0, &rc);
        EXPECT_EQ(rc, DRAV_E_NO_LIBRARY_FOR_KEYSN);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->module, nullptr);
        uint32_t flag = 7;
        // A context without a library still takes calls, but the codes differ. The extension query
        // repeats the code of the creation, opening and recreating an area say that there is no
        // library, and the PIN check reports a missing keySN or application. Closing succeeds, as
        // nothing is open.
        EXPECT_EQ(GM_SKF_CTX_IsExt4SKF(ctx, &flag), DRAV_E_NO_LIBRARY_FOR_KEYSN);
        EXPECT_EQ(GM_SKF_CTX_OpenSession(ctx, DRAV_USAGE_RSA_SIGN), DRAV_E_NO_LIBRARY);
        EXPECT_EQ(GM_SKF_CTX_NewSession(ctx, 1, kAdminPin, 10, kUserPin, 10), DRAV_E_NO_LIBRARY);
        EXPECT_EQ(GM_SKF_CTX_CloseSession(ctx), 0);
        EXPECT_EQ(GM_SKF_CTX_VerifyPin(ctx, kUserPin, 6), DRAV_E_NO_KEYSN_OR_APPLICATION);
    }
    // A marker that is compared and never dereferenced. A keySN of 260 characters is refused
    // before the out pointer is written, unlike the failures above, which still hand out a
    // context. Starting from null would not show the difference between an untouched pointer and a
    // cleared one.
    GM_SKF_CTX* untouched = reinterpret_cast<GM_SKF_CTX*>(0x1);
    EXPECT_EQ(GM_SKF_CTX_Initialize(&untouched, 0, std::string(260, 'k').c_str(), 0),
              DRAV_E_INVALID_ARGUMENT);
    EXPECT_EQ(untouched, reinterpret_cast<GM_SKF_CTX*>(0x1));

    // A serial the library lists no token of names no plugged token: said so (0x82080051). A
    // listed device that does not connect, or a library that cannot tell what it lists, keeps
    // the library's answer; so does a device whose applications cannot be listed. The context is
    // handed out in every case.
    const struct {
        const char* keySN;
        const char* failing;  // an entry point whose next call fails, or null
        long rc;
    } connects[] = {
        {"MOCK_NOSUCH", nullptr, DRAV_E_NO_TOKEN},
        {"MOCK_S1", "SKF_ConnectDev", kSarFail},
    };
    long rc = 0;
    for (const auto& c : connects) {
        SCOPED_TRACE(c.keySN);
        if (c.failing != nullptr) {
            Mock().FailNext(c.failing, kSarFail);
        }
        EXPECT_NE(Open(c.keySN, 0, &rc), nullptr);
        EXPECT_EQ(rc, c.rc);
    }
    // The same serial gave DRAV_E_NO_TOKEN above. That answer needs a device list without the
    // serial in it, so when the listing fails too, the library's code remains.
    Mock().FailNext("SKF_EnumDev", kSarFail);
    EXPECT_NE(Open("MOCK_NOSUCH", 0, &rc), nullptr);
    EXPECT_EQ(rc, kSarFail) << "a library that cannot list: its own answer";
    // A code other than kSarFail, so that the result can be traced to this call. The device is
    // connected by then and stays so, and the asked layout 1 stands because no list could change
    // it.
    Mock().FailNext("SKF_EnumApplication", 0x0A000005);
    GM_SKF_CTX* ctx = Open("MOCK_S1", 1, &rc);
    EXPECT_EQ(rc, 0x0A000005);
    ASSERT_NE(ctx, nullptr);
    EXPECT_NE(ctx->hDev, nullptr);
    EXPECT_EQ(ctx->layout, 1u);
    // Null is accepted by both: closing answers 0 and finalizing simply returns.
    EXPECT_EQ(GM_SKF_CTX_CloseSession(nullptr), 0);
    GM_SKF_CTX_Finalize(nullptr);
}

TEST_F(SessionTest, ExtensionAskedWithoutCallingIt) {
    // Neither 0 nor 1, so both answers below must have been written by the query.
    uint32_t flag = 7;
    ASSERT_EQ(GM_SKF_CTX_IsExt4SKF(Open("MOCK_S1"), &flag), 0);
    EXPECT_EQ(flag, 1u);
    ASSERT_EQ(GM_SKF_CTX_IsExt4SKF(Open("LEAN_L1"), &flag), 0);
    EXPECT_EQ(flag, 0u);
    // The list is searched, not compared as a whole, because opening the context has logged calls
    // of its own.
    EXPECT_EQ(Mock().Calls().find("SKF_RSADecrypt"), std::string::npos);
}

// The table is asked directly, with no context or library, hence no fixture. Usages 3 and 4 share
// their names within a layout; what tells them apart is the keySpec that opening sets. Usage 14 of
// layout 0 is a success with three empty names, not a refusal.
TEST(AreaTable, NamesOfEveryLayoutAndUsage) {
    const struct {
        uint32_t layout;
        uint32_t usage;
        long rc;
        const char* application;
        const char* container;
        const char* file;
    } cases[] = {
        {0, 0, 0, "VeltoLicence", "", "Licence"},
        {0, 1, 0, "VeltoRsa", "RSA1", ""},
        {0, 2, 0, "VeltoRsa", "RSA2", ""},
        {0, 3, 0, "VeltoEcc", "ECC", ""},
        {0, 4, 0, "VeltoEcc", "ECC", ""},
        {0, 5, 0, "VeltoRsa", "", "CertChain"},
        {0, 6, 0, "VeltoRsa", "", "Version"},
        {0, 7, 0, "VeltoEcc", "", "CertChain"},
        {0, 8, 0, "VeltoEcc", "", "Version"},
        {0, 9, 0, "VeltoStamp", "", "CertChain"},
        {0, 10, 0, "VeltoStamp", "", "Version"},
        {0, 11, 0, "VeltoStamp", "", "Picture"},
        {0, 12, 0, "VeltoStamp", "", "Cert"},
        {0, 13, 0, "VeltoRsa", "RSA", ""},
        {0, 14, 0, "", "", ""},
        {1, 3, 0, "SM-Application", "SM-Application", ""},
        {1, 4, 0, "SM-Application", "SM-Application", ""},
        {1, 7, 0, "SM-Application", "", "CertChain"},
        {1, 8, 0, "SM-Application", "", "Version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.layout) + "/" + std::to_string(c.usage));
        // Filled beforehand, so that a name expected to be empty must have been written as empty
        // and not just left alone.
        char application[260] = "x";
        char container[260] = "x";
        char file[260] = "x";
        uint32_t size = 0;
        EXPECT_EQ(getDeviceInfoWithDeviceTypeFromConfig(0, c.layout, c.usage, nullptr, application,
                                                        container, file, &size),
                  c.rc);
        EXPECT_STREQ(application, c.application);
        EXPECT_STREQ(container, c.container);
        EXPECT_STREQ(file, c.file);
        // The size goes with the file name: usage 5 of layout 0 names CertChain and gives 4096,
        // while usage 1 names a container but no file and gives 0.
        EXPECT_EQ(size, c.file[0] != '\0' ? 4096u : 0u);
    }
    // What remains of 0 to 14 once 3, 4, 7 and 8, the usages layout 1 knows, are taken out. Layout
    // 2 does not exist and refuses them as well.
    for (uint32_t usage : {0u, 1u, 2u, 5u, 6u, 9u, 10u, 11u, 12u, 13u, 14u}) {
        char names[3][260];
        uint32_t size = 0;
        EXPECT_EQ(getDeviceInfoWithDeviceTypeFromConfig(0, 1, usage, nullptr, names[0], names[1],
                                                        names[2], &size),
                  DRAV_E_NOT_SUPPORTED)
            << usage;
        EXPECT_EQ(getDeviceInfoWithDeviceTypeFromConfig(0, 2, usage, nullptr, names[0], names[1],
                                                        names[2], &size),
                  DRAV_E_NOT_SUPPORTED)
            << usage;
    }
}

// One context serves all the rounds, so each close must leave it fit for the next opening. Usages
// 1 to 4 open a container inside the application; the others here stop at the application and
// leave keySpec at 1.
TEST_F(SessionTest, OpenAndCloseEveryUsage) {
    ProvisionVeltoAreas(Mock(), "S1");
    GM_SKF_CTX* ctx = Open("MOCK_S1");
    ASSERT_NE(ctx, nullptr);
    const struct {
        uint32_t usage;
        uint32_t keySpec;
        bool container;
    } cases[] = {{0, 1, false},  {1, 1, true},   {2, 8, true},  {3, 2, true},  {4, 4, true},
                 {5, 1, false},  {6, 1, false},  {7, 1, false}, {8, 1, false}, {9, 1, false},
                 {10, 1, false}, {11, 1, false}, {12, 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        Mock().ClearCalls();
        ASSERT_EQ(GM_SKF_CTX_OpenSession(ctx, c.usage), 0);
        EXPECT_EQ(ctx->keySpec, c.keySpec);
        EXPECT_NE(ctx->hApplication, nullptr);
        EXPECT_EQ(ctx->hContainer != nullptr, c.container);
        EXPECT_EQ(GM_SKF_CTX_CloseSession(ctx), 0);
        EXPECT_EQ(ctx->hApplication, nullptr);
        EXPECT_EQ(ctx->hContainer, nullptr);
        // The order matters: the container is closed before the application that holds it.
        EXPECT_EQ(Mock().Calls(), c.container
                                      ? "SKF_OpenApplication,SKF_OpenContainer,SKF_CloseContainer,"
                                        "SKF_CloseApplication"
                                      : "SKF_OpenApplication,SKF_CloseApplication");
        // The device handle alone is left, as after the creation. An application or container that
        // was not closed would raise the count.
        EXPECT_EQ(Mock().OpenHandles(), 1u);
    }
    // Closing again calls nothing.
    Mock().ClearCalls();
    EXPECT_EQ(GM_SKF_CTX_CloseSession(ctx), 0);
    EXPECT_EQ(Mock().Calls(), "");
}

TEST_F(SessionTest, OpeningThatFailsHalfWayOrCannotStart) {
    Mock().AddApp("S1", "VeltoRsa", kAdminPin, kUserPin);  // no containers
    GM_SKF_CTX* ctx = Open("MOCK_S1");
    // The container does not open: the application stays open until the close.
    EXPECT_EQ(GM_SKF_CTX_OpenSession(ctx, DRAV_USAGE_RSA_ENC), kSarFail);
    // A failed opening is not rolled back: the application handle and the keySpec are already set
    // when the container fails. The caller has to close the session after an error too.
    EXPECT_NE(ctx->hApplication, nullptr);
    EXPECT_EQ(ctx->hContainer, nullptr);
    EXPECT_EQ(ctx->keySpec, DRAV_KEYSPEC_RSA_ENC);
    GM_SKF_CTX_CloseSession(ctx);
    // S1 holds only VeltoRsa, and this usage needs VeltoEcc, so the first step fails and leaves
    // nothing to close.
    EXPECT_EQ(GM_SKF_CTX_OpenSession(ctx, DRAV_USAGE_SM2_SIGN), kSarAppNotExists);
    EXPECT_EQ(ctx->hApplication, nullptr);
    // Usage 14 asks for an application without a name.
    EXPECT_EQ(GM_SKF_CTX_OpenSession(ctx, 14), kSarAppNotExists);
    // A layout without the usage: nothing is called.
    ctx->layout = DRAV_LAYOUT_SM_APPLICATION;
    // Emptied so that the empty list below proves that the refusal comes from the area table,
    // before the library is reached.
    Mock().ClearCalls();
    EXPECT_EQ(GM_SKF_CTX_OpenSession(ctx, DRAV_USAGE_RSA_SIGN), DRAV_E_NOT_SUPPORTED);
    EXPECT_EQ(Mock().Calls(), "");

    // A library without SKF_OpenContainer opens file areas but no container area.
    ProvisionVeltoAreas(Lean(), "L1");
    GM_SKF_CTX* lean = Open("LEAN_L1");
    Lean().ClearCalls();
    EXPECT_EQ(GM_SKF_CTX_OpenSession(lean, DRAV_USAGE_RSA_SIGN), DRAV_E_NOT_SUPPORTED);
    EXPECT_EQ(Lean().Calls(), "");
    // The refusal leaves the context usable. A file area needs the application alone, so the
    // missing entry point does not matter here.
    EXPECT_EQ(GM_SKF_CTX_OpenSession(lean, DRAV_USAGE_RSA_VERSION), 0);
    GM_SKF_CTX_CloseSession(lean);
}

TEST_F(SessionTest, AreaRecreation) {
    // The old application and what it held are gone (by design: the area starts anew).
    Mock().AddApp("S1", "VeltoRsa", "old-admin", "old-user");
    Mock().AddContainer("S1", "VeltoRsa", "OLD");
    GM_SKF_CTX* ctx = Open("MOCK_S1");
    Mock().ClearCalls();
    ASSERT_EQ(GM_SKF_CTX_NewSession(ctx, DRAV_USAGE_RSA_AREA_INIT, kAdminPin, 10, kUserPin, 10), 0);
    // The order is part of the contract: the old application goes first, and the PIN is verified
    // before a container is created. RSA2 is created and closed, then RSA1 is created and left
    // open, which is why the context ends with a container handle and the signing keySpec.
    EXPECT_EQ(Mock().Calls(),
              "SKF_DeleteApplication,SKF_CreateApplication,SKF_VerifyPIN,SKF_CreateContainer,"
              "SKF_CloseContainer,SKF_CreateContainer");
    EXPECT_EQ(Mock().Describe("S1", "VeltoRsa"), std::string("user=") + kUserPin + " admin=" +
                                                     kAdminPin + " left=10 containers=RSA2,RSA1");
    EXPECT_NE(ctx->hContainer, nullptr);
    EXPECT_EQ(ctx->keySpec, DRAV_KEYSPEC_RSA_SIGN);
    GM_SKF_CTX_CloseSession(ctx);

    // A new area on a token without it, and the key kinds.
    const struct {
        uint32_t usage;
        uint32_t keySpec;
        const char* app;
    } cases[] = {{2, 1, "VeltoRsa"},
                 {3, 2, "VeltoEcc"},
                 {4, 4, "VeltoEcc"},
                 {11, 1, "VeltoStamp"},
                 {0, 1, "VeltoLicence"}};
    // S1 still has the VeltoRsa made above, so usage 2 replaces an area while usage 3 makes a new
    // one. For usage 2 the keySpec is 1 here, whereas opening the same usage sets 8.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.usage);
        ASSERT_EQ(GM_SKF_CTX_NewSession(ctx, c.usage, kAdminPin, 5, kUserPin, 5), 0);
        EXPECT_EQ(ctx->keySpec, c.keySpec);
        GM_SKF_CTX_CloseSession(ctx);
    }
    // Usages 3 and 4 both made VeltoEcc, yet it has one ECC container: the second recreation
    // replaced the first instead of adding to it. The 5 is the retry count passed in.
    EXPECT_EQ(Mock().Describe("S1", "VeltoEcc"),
              std::string("user=") + kUserPin + " admin=" + kAdminPin + " left=5 containers=ECC");

    // Failing steps answer the library's code.
    Mock().FailNext("SKF_CreateApplication", kSarFail);
    EXPECT_EQ(GM_SKF_CTX_NewSession(ctx, 3, kAdminPin, 5, kUserPin, 5), kSarFail);
    EXPECT_EQ(ctx->hApplication, nullptr);
    // The PIN is verified after the application has been created, so this failure comes half way
    // and a close has to follow.
    Mock().FailNext("SKF_VerifyPIN", 0x0A000024);
    EXPECT_EQ(GM_SKF_CTX_NewSession(ctx, 3, kAdminPin, 5, kUserPin, 5), 0x0A000024);
    GM_SKF_CTX_CloseSession(ctx);

    // Without SKF_VerifyPIN the area is not touched at all.
    Lean().AddApp("L1", "VeltoRsa", "keep", "keep");
    // The missing entry point must be noticed before the deletion. Otherwise the old application
    // would be gone with no way to finish the new one.
    GM_SKF_CTX* lean = Open("LEAN_L1");
    Lean().ClearCalls();
    EXPECT_EQ(GM_SKF_CTX_NewSession(lean, 1, kAdminPin, 5, kUserPin, 5), DRAV_E_NOT_SUPPORTED);
    EXPECT_EQ(Lean().Calls(), "");
}

}  // namespace
