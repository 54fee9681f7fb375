#include "store_fixture.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "KvEditionProfile.h"
#include "P11Login.h"
#include "SlotPin.h"
#include "SlotStore.h"

const void* const* TestEditionHooks();

namespace {

constexpr char kApp[] = "VeltoRsa";
constexpr char kUserPin[] = "11111111";

}  // namespace

void TokenStoreTest::SetUp() {
    CSlotTest::SetUp();
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_NE(TestEditionHooks()[0], nullptr);
    KvEditionProfile* profile = nullptr;
    ASSERT_EQ(KvGetEditionProfile(&profile), 0u);
    std::strncpy(profile->defaultAppName, kApp, sizeof(profile->defaultAppName) - 1);
    Ctl(std::string("provision ") + KvCtxTest::kPort + " app=" + kApp + " userpin=" + kUserPin +
        " keys=rsa,sm2");
    ASSERT_NE(StartClient(), 0u);
    ASSERT_EQ(P11OpenApp(slot_, kApp, &app_), 0u);
    ASSERT_EQ(VerifyUser(app_), 0u);
    char pattern[] = "/tmp/p11store.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
}

void TokenStoreTest::TearDown() {
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    CSlotTest::TearDown();
}

CK_RV TokenStoreTest::ReadBack(CK_OBJECT_HANDLE handle, P11Bytes* blob) {
    P11TokenStore store(slot_);
    CK_ULONG length = 0;
    CK_RV rv = store.Read(handle, nullptr, &length);
    if (rv != CKR_OK) {
        return rv;
    }
    blob->assign(length, 0);
    rv = store.Read(handle, blob->data(), &length);
    blob->resize(length);
    return rv;
}

uint32_t TokenStoreTest::VerifyUser(uint32_t app) {
    return SlotCall_VerifyPin(app, KV_SLOT_PIN_USER, reinterpret_cast<const uint8_t*>(kUserPin),
                              sizeof(kUserPin) - 1);
}

uint32_t TokenStoreTest::FindContainer(const std::string& name) {
    uint32_t container = 0;
    return SlotCall_CntFind(app_, name.c_str(), &container) == 0 ? container : 0;
}

int TokenStoreTest::Openssl(const std::string& args) {
    const std::string command = "cd '" + dir_ + "' && openssl " + args + " >/dev/null 2>&1";
    return std::system(command.c_str());
}

std::vector<uint8_t> TokenStoreTest::FileBytes(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}
