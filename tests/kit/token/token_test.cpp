// The kit against the real token library on the virtual token (tests/sim), configured as type
// 41 by its absolute path: listing, contexts by keySN, the kit's areas created and opened, PINs
// verified, changed and unblocked, device authentication with the token's key, the layout of an
// "SM-Application" token, tokens plugged and unplugged under the device monitor, and two threads
// on two handles.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KitVirtualToken.h"
#include "KvSimHidClient.h"
#include "KvTestWait.h"
#include "api/drav_c_api.h"
#include "api/drav_c_area.h"
#include "base/drav_c_codes.h"
#include "cfg/drav_c_config.h"
#include "ci/frame/drav_ci.h"
#include "monitor/drav_monitor.h"
#include "skf/gm_skf_funcs.h"

namespace {

constexpr const char* kAdminPin = "12345678";
constexpr const char* kUserPin = "11223344";  // the token library asks for 8 at least
// The token library's own code, which the kit hands on unchanged: it is expected below both from
// the context functions and from CDravTokenOp.
constexpr ULONG kPinIncorrect = 0x0A000024;

KitTest::CKitVirtualToken* g_token = nullptr;

class TokenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        g_token = new KitTest::CKitVirtualToken();
        ASSERT_TRUE(g_token->Start());
        ASSERT_TRUE(g_token->Plug("1-2"));
        ASSERT_EQ(DRAV_C_SetConfigInfo(KitTest::ConfigArray({KitTest::TokenRecord()}).c_str()), 0);
    }
    void TearDown() override {
        // A test that stops at a failed assertion may leave the monitor running, so it is stopped
        // before the token it watches is deleted. The call is also made when no monitor runs.
        stopCryptoDeviceMonitor();
        delete g_token;
    }
};
const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TokenEnvironment());

// The plugged tokens' keySNs, in the listing's order.
std::vector<std::string> KeySns(const std::string& list) {
    std::vector<std::string> keySNs;
    cJSON* json = cJSON_Parse(list.c_str());
    const cJSON* item = nullptr;
    // Text that does not parse gives a null json, over which the loop makes no pass, so the result
    // is an empty list. The strings are copied before cJSON_Delete frees them.
    cJSON_ArrayForEach(item, json) {
        keySNs.push_back(cJSON_GetObjectItem(item, "keySN")->valuestring);
    }
    cJSON_Delete(json);
    return keySNs;
}

std::string List() {
    std::string text(65536, '\0');
    uint32_t length = static_cast<uint32_t>(text.size());
    EXPECT_EQ(DRAV_C_ListPluginDevice(text.data(), &length), 0);
    // Going through c_str() cuts the 65536-byte buffer at its first NUL, so the caller gets the
    // JSON text without the unused rest.
    return text.c_str();
}

// The keySN of the token at a port, found by its serial.
std::string KeySnOf(const std::string& port) {
    std::string reply;
    g_token->Daemon().Ctl("list", &reply);
    // The blank after the port keeps "1-2" from matching "1-20", and the serial is searched from
    // that place on, so it belongs to this port. The value runs from behind "serial=", 7
    // characters, to the next blank.
    const size_t at = reply.find(port + " ");
    const size_t serial = reply.find("serial=", at);
    const std::string value = reply.substr(serial + 7, reply.find(' ', serial) - serial - 7);
    return std::string(KitTest::kTokenVid) + "_" + value;
}

class Context {
public:
    explicit Context(const std::string& keySN, uint32_t layout = 0) {
        // The result is kept for the test to check, since a failed assertion cannot leave a
        // constructor. The destructor finalizes ctx whether or not this succeeded.
        rc = GM_SKF_CTX_Initialize(&ctx, 0, keySN.c_str(), layout);
    }
    ~Context() { GM_SKF_CTX_Finalize(ctx); }
    GM_SKF_CTX* ctx = nullptr;
    long rc = 0;
};

std::vector<std::string> Containers(GM_SKF_CTX* ctx) {
    char names[1024] = {};
    // The zeroed buffer and the byte held back guarantee a closing NUL. The names lie one after
    // another and an empty one ends them: for "RSA2", NUL, "RSA1", NUL, NUL the loop steps 5 bytes
    // twice and stops. An application must be open.
    ULONG size = sizeof(names) - 1;
    EXPECT_EQ(GM_SKF_BIND(ctx->module, SKF_EnumContainer)(ctx->hApplication, names, &size), 0u);
    std::vector<std::string> list;
    for (const char* name = names; *name != '\0'; name += strlen(name) + 1) {
        list.push_back(name);
    }
    return list;
}

// While another program keeps the token's interface claimed, the command interface's listing
// either lists the token (when the library had read it before) or says busy: never an empty list
// that reads as "no token". Once the other let go, it lists it.
TEST(Token, AListingWhileAnotherProgramUsesTheTokenSaysBusyOrListsIt) {
    int ready[2] = {-1, -1};
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
        KvSim::CKvSimHidClient claim;
        // The byte is sent after the attempt to claim, so the parent, which blocks in read, cannot
        // list before the claim is in place.
        const char claimed = claim.Open("1-2") == 0 ? '1' : '0';
        (void)!write(ready[1], &claimed, 1);
        // The child must never return into GoogleTest, or it would run the remaining tests a
        // second time; it waits here to be killed.
        for (;;) {
            pause();
        }
    }
    ASSERT_GT(other, 0);
    char claimed = '0';
    EXPECT_EQ(read(ready[0], &claimed, 1), 1);
    close(ready[0]);
    close(ready[1]);
    std::vector<char> response(65536);
    if (claimed == '1') {
        DRAV_C_CI(R"({"type":100})", response.data());
    }
    // The child is killed and reaped before the first ASSERT that could leave the test, so a
    // failure does not leave the interface claimed for later tests.
    kill(other, SIGKILL);
    kvtest::WaitChild(other, 10000);
    ASSERT_EQ(claimed, '1');
    const std::string busy =
        std::string(R"({"type":100,"code":)") + std::to_string(SAR_TIMEOUTERR) + "}";
    // The token list is a JSON string inside the JSON answer, so its quotes appear escaped. The
    // escaped quote after the keySN makes the whole keySN match, not just its beginning; rfind
    // from position 0 tests for this prefix.
    const std::string listed =
        std::string(R"({"type":100,"code":0,"data":"[{\"keySN\":\")") + KeySnOf("1-2") + "\\\"";
    const std::string answer = response.data();
    EXPECT_TRUE(answer == busy || answer.rfind(listed, 0) == 0) << answer;
    EXPECT_EQ(KeySns(List()), std::vector<std::string>{KeySnOf("1-2")});
}

TEST(Token, ListedByKeySn) {
    const std::string list = List();
    const std::vector<std::string> keySNs = KeySns(list);
    ASSERT_EQ(keySNs.size(), 1u) << list;
    EXPECT_EQ(keySNs[0], KeySnOf("1-2"));
    // The two members are matched as one piece of text, so their order and the absence of blanks
    // between them are checked as well.
    EXPECT_NE(list.find(std::string("\"skfLib\":\"") + KIT_TOKEN_LIBRARY + "\",\"type\":41"),
              std::string::npos);
    std::vector<char> response(65536);
    DRAV_C_CI(R"({"type":100})", response.data());
    EXPECT_NE(std::string(response.data()).find(keySNs[0]), std::string::npos);
}

TEST(Token, AreasPinsAndSessions) {
    Context c(KeySnOf("1-2"));
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(c.ctx->type, 41u);
    EXPECT_EQ(c.ctx->layout, 0u);

    ASSERT_EQ(GM_SKF_CTX_NewSession(c.ctx, DRAV_USAGE_RSA_AREA_INIT, kAdminPin, 10, kUserPin, 10),
              0);
    EXPECT_EQ(Containers(c.ctx), (std::vector<std::string>{"RSA2", "RSA1"}));
    GM_SKF_CTX_CloseSession(c.ctx);
    for (uint32_t usage : {DRAV_USAGE_SM2_SIGN, DRAV_USAGE_SEAL_PICTURE, DRAV_USAGE_LICENCE}) {
        ASSERT_EQ(GM_SKF_CTX_NewSession(c.ctx, usage, kAdminPin, 10, kUserPin, 10), 0) << usage;
        GM_SKF_CTX_CloseSession(c.ctx);
    }
    // Every area opens, with its key kind.
    const uint32_t keySpecs[] = {1, 1, 8, 2, 4, 1, 1, 1, 1, 1, 1, 1, 1};
    for (uint32_t usage = 0; usage <= 12; ++usage) {
        SCOPED_TRACE(usage);
        EXPECT_EQ(GM_SKF_CTX_OpenSession(c.ctx, usage), 0);
        // The table is indexed by the usage number and has 13 entries for usages 0 to 12: usage 2
        // expects 8, usage 3 expects 2, usage 4 expects 4 and the others 1. Loop bound and table
        // must change together.
        EXPECT_EQ(c.ctx->keySpec, keySpecs[usage]);
        GM_SKF_CTX_CloseSession(c.ctx);
    }

    ASSERT_EQ(GM_SKF_CTX_OpenSession(c.ctx, DRAV_USAGE_RSA_SIGN), 0);
    uint32_t retries = 0;
    // The area was created with 10 tries, so one wrong PIN leaves 9, and the right PIN next brings
    // the count back to 10.
    EXPECT_EQ(GM_SKF_CTX_VerifyPinRetryCnt(c.ctx, "00000000", 8, &retries), kPinIncorrect);
    EXPECT_EQ(retries, 9u);
    EXPECT_EQ(GM_SKF_CTX_VerifyPinRetryCnt(c.ctx, kUserPin, 8, &retries), 0);
    EXPECT_EQ(retries, 10u);
    EXPECT_EQ(GM_SKF_CTX_ChangeUserPin(c.ctx, kUserPin, 8, "44332211", 8), 0);
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(c.ctx, "44332211", 8), 0);
    // Blocked, then unblocked with the administrator PIN.
    for (int i = 0; i < 10; ++i) {
        // The successful check just before has restored the count, so exactly ten wrong tries use
        // it up. After that even the right PIN is refused.
        GM_SKF_CTX_VerifyPin(c.ctx, "00000000", 8);
    }
    EXPECT_NE(GM_SKF_CTX_VerifyPin(c.ctx, "44332211", 8), 0);
    EXPECT_EQ(GM_SKF_CTX_VerifyAdminPin(c.ctx, kAdminPin, 8), 0);
    // This also sets the user PIN back to kUserPin after the change above; the later test with
    // threads opens the same area with it.
    EXPECT_EQ(GM_SKF_CTX_UnLockUserPinByAdminPin(c.ctx, kAdminPin, 8, kUserPin, 8, nullptr), 0);
    EXPECT_EQ(GM_SKF_CTX_VerifyPin(c.ctx, kUserPin, 8), 0);
    GM_SKF_CTX_CloseSession(c.ctx);

    // A file that is not there.
    ASSERT_EQ(GM_SKF_CTX_OpenSession(c.ctx, DRAV_USAGE_LICENCE), 0);
    ASSERT_EQ(GM_SKF_CTX_VerifyPin(c.ctx, kUserPin, 8), 0);
    // The user PIN was verified first, so the refusal cannot come from a missing login.
    EXPECT_NE(GM_SKF_CTX_DeleteFile(c.ctx, "Licence"), 0);
    GM_SKF_CTX_CloseSession(c.ctx);

    // The API's pattern closes the area after a wrong PIN.
    DRAV_HANDLE handle = nullptr;
    ASSERT_EQ(DRAV_C_Initialize(&handle, 0, KeySnOf("1-2").c_str(), 0), 0);
    {
        CDravTokenOp op(handle);
        ASSERT_EQ(op.Open(DRAV_USAGE_SM2_SIGN), 0);
        EXPECT_EQ(op.VerifyPin("00000000"), kPinIncorrect);
    }
    // Checked after op has gone out of scope, so it covers what the failed PIN check and op's
    // destructor do together.
    EXPECT_EQ(handle->ctx->hApplication, nullptr);
    DRAV_C_Finalize(handle);
}

TEST(Token, DeviceAuthenticationWithTheTokensKey) {
    Context c(KeySnOf("1-2"));
    ASSERT_EQ(c.rc, 0);
    const auto genRandom = GM_SKF_BIND(c.ctx->module, SKF_GenRandom);
    const auto devAuth = GM_SKF_BIND(c.ctx->module, SKF_DevAuth);
    ASSERT_NE(genRandom, nullptr);
    ASSERT_NE(devAuth, nullptr);
    for (const char* key : {"0000000000000000", "1234567812345678"}) {
        SCOPED_TRACE(key);
        unsigned char challenge[16] = {};
        // The token supplies 8 random bytes; the other 8 stay zero and fill the challenge up to
        // one SM4 block.
        ASSERT_EQ(genRandom(c.ctx->hDev, challenge, 8), 0u);
        unsigned char proof[16];
        int n = 0;
        EVP_CIPHER_CTX* sm4 = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(sm4, EVP_sm4_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key),
                           nullptr);
        // With padding off, the 16-byte challenge gives exactly 16 bytes in the update, which is
        // all that proof can hold.
        EVP_CIPHER_CTX_set_padding(sm4, 0);
        EVP_EncryptUpdate(sm4, proof, &n, challenge, 16);
        EVP_CIPHER_CTX_free(sm4);
        const ULONG rc = devAuth(c.ctx->hDev, proof, 16);
        // The key of zeros must fail and the one beginning with '1' must pass. Each try uses a new
        // challenge.
        EXPECT_EQ(rc == 0, key[0] == '1') << std::hex << rc;
    }
}

TEST(Token, SmApplicationLayout) {
    ASSERT_TRUE(g_token->Plug("1-3", "app=SM-Application"));
    {
        Context c(KeySnOf("1-3"), 0);
        ASSERT_EQ(c.rc, 0);
        // The context was asked for layout 0 and reports 1, so the layout is taken from the
        // application found on the token.
        EXPECT_EQ(c.ctx->layout, 1u);
        EXPECT_EQ(GM_SKF_CTX_OpenSession(c.ctx, DRAV_USAGE_RSA_SIGN), DRAV_E_NOT_SUPPORTED);
        ASSERT_EQ(GM_SKF_CTX_NewSession(c.ctx, DRAV_USAGE_SM2_SIGN, kAdminPin, 10, kUserPin, 10),
                  0);
        EXPECT_EQ(Containers(c.ctx), std::vector<std::string>{"SM-Application"});
        GM_SKF_CTX_CloseSession(c.ctx);
        EXPECT_EQ(GM_SKF_CTX_OpenSession(c.ctx, DRAV_USAGE_SM2_ENC), 0);
        EXPECT_EQ(c.ctx->keySpec, DRAV_KEYSPEC_SM2_ENC);
        GM_SKF_CTX_CloseSession(c.ctx);
        EXPECT_EQ(GM_SKF_CTX_OpenSession(c.ctx, DRAV_USAGE_SM2_CERT_CHAIN), 0);
        GM_SKF_CTX_CloseSession(c.ctx);
    }
    // Later tests count the plugged tokens and expect 1-2 alone at their start, so the extra token
    // is taken away again. The block above has already finalized the context on it.
    ASSERT_TRUE(g_token->Daemon().Ctl("remove 1-3"));
}

struct Seen {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lists;
};
Seen g_seen;
void OnList(const char* list) {
    std::lock_guard<std::mutex> guard(g_seen.lock);
    // The text is copied under the lock, so nothing depends on how long the monitor keeps its
    // buffer.
    g_seen.lists.push_back(list);
    g_seen.changed.notify_all();
}

// Waits for a callback with `count` tokens.
bool CalledBackWith(size_t count) {
    std::unique_lock<std::mutex> guard(g_seen.lock);
    return kvtest::WaitCondition(
        g_seen.changed, guard, "a callback with " + std::to_string(count) + " tokens", 60000,
        [&] { return !g_seen.lists.empty() && KeySns(g_seen.lists.back()).size() == count; });
}

TEST(Token, SecondTokenPluggedAndUnpluggedUnderTheMonitor) {
    ASSERT_EQ(startCryptoDeviceMonitor(OnList), 0);
    // The monitor reports the tokens already present once it starts, so this first list needs no
    // plugging.
    ASSERT_TRUE(CalledBackWith(1));
    ASSERT_TRUE(g_token->Plug("1-4"));
    ASSERT_TRUE(CalledBackWith(2));
    EXPECT_EQ(KeySns(g_seen.lists.back())[1], KeySnOf("1-4"));
    {
        Context c(KeySnOf("1-4"));
        EXPECT_EQ(c.rc, 0);
    }
    ASSERT_TRUE(g_token->Unplug("1-4"));
    // The newest list is the one looked at, so the one-token list from the start does not satisfy
    // this wait; a new callback after the unplugging is needed.
    ASSERT_TRUE(CalledBackWith(1));
    stopCryptoDeviceMonitor();
    // A handle on a token that has gone fails with the library's answer.
    Context gone(KeySnOf("1-4"));
    EXPECT_NE(gone.rc, 0);
    ASSERT_TRUE(g_token->Daemon().Ctl("remove 1-4"));
}

TEST(Token, TwoThreadsOnTwoHandles) {
    ASSERT_TRUE(g_token->Plug("1-5"));
    const std::string keySNs[] = {KeySnOf("1-2"), KeySnOf("1-5")};
    {
        Context second(keySNs[1]);
        // Just the new token gets its area here. The one at 1-2 uses the area that
        // AreasPinsAndSessions created, so that test has to run earlier in the same process.
        ASSERT_EQ(GM_SKF_CTX_NewSession(second.ctx, DRAV_USAGE_RSA_AREA_INIT, kAdminPin, 10,
                                        kUserPin, 10),
                  0);
    }
    // The threads add 0 or 1 per step instead of asserting, and the sum is checked once after the
    // joins. They hold a reference to this local, so they must be joined before the test returns.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const std::string& keySN : keySNs) {
        threads.emplace_back([&failures, keySN] {
            Context c(keySN);
            failures += c.rc != 0;
            for (int i = 0; i < 10; ++i) {
                failures += GM_SKF_CTX_OpenSession(c.ctx, DRAV_USAGE_RSA_SIGN) != 0;
                failures += GM_SKF_CTX_VerifyPin(c.ctx, kUserPin, 8) != 0;
                GM_SKF_CTX_CloseSession(c.ctx);
            }
        });
    }
    // A third thread lists while the other two hold sessions; a listing that misses a token in use
    // counts as a failure.
    threads.emplace_back([&failures] {
        for (int i = 0; i < 5; ++i) {
            failures += KeySns(List()).size() != 2;
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    ASSERT_TRUE(g_token->Daemon().Ctl("remove 1-5"));
}

}  // namespace
