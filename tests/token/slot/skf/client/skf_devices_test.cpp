// Devices through the SKF exports: names, connection by name and by serial number,
// information, device state and events, device authentication, label, raw commands.

#include <openssl/evp.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "SkfClientFixture.h"

namespace KvSkfClientTest {
namespace {

constexpr uint8_t kDeviceKey[16] = {'1', '2', '3', '4', '5', '6', '7', '8',
                                    '1', '2', '3', '4', '5', '6', '7', '8'};

Bytes Sm4Ecb(const uint8_t* key, const Bytes& data) {
    Bytes out(data.size() + 16);
    int len = 0;
    int tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + len, &tail);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(len + tail));
    return out;
}

using CSkfDeviceTest = CSkfClientTest;

TEST_F(CSkfDeviceTest, EnumeratesOneTokenByNameWithSizeQueryAndShortBuffer) {
    ULONG size = 0;
    ASSERT_EQ(Skf().SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 17u);
    char names[17] = {};
    ULONG shortSize = 16;
    EXPECT_EQ(Skf().SKF_EnumDev(TRUE, names, &shortSize), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(shortSize, 17u);
    ASSERT_EQ(Skf().SKF_EnumDev(TRUE, names, &size), SAR_OK);
    EXPECT_EQ(std::strncmp(names, "KVTOKEN", 7), 0);
    EXPECT_EQ(std::strlen(names), 15u);
    EXPECT_EQ(Skf().SKF_EnumDev(TRUE, names, nullptr), SAR_INVALIDPARAMERR);
}

TEST_F(CSkfDeviceTest, ConnectsByNameInEitherCaseAndBySerialNumber) {
    const std::string name = FirstDevice();
    DEVHANDLE dev = Connect();
    ASSERT_NE(dev, nullptr);
    DEVINFO info{};
    ASSERT_EQ(Skf().SKF_GetDevInfo(dev, &info), SAR_OK);
    EXPECT_EQ(info.Version.major, 2);
    EXPECT_NE(info.SerialNumber[0], '\0');
    EXPECT_NE(info.AlgAsymCap & SGD_RSA, 0u);

    std::string lower = name;
    for (size_t i = 7; i < lower.size(); ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    }
    std::string serial(info.SerialNumber, strnlen(info.SerialNumber, 32));
    for (const std::string& byName : {lower, serial}) {
        SCOPED_TRACE(byName);
        DEVHANDLE other = nullptr;
        ASSERT_EQ(Skf().SKF_ConnectDev(const_cast<char*>(byName.c_str()), &other), SAR_OK);
        DEVINFO again{};
        EXPECT_EQ(Skf().SKF_GetDevInfo(other, &again), SAR_OK);
        EXPECT_EQ(std::memcmp(again.SerialNumber, info.SerialNumber, 32), 0);
        EXPECT_EQ(Skf().SKF_DisConnectDev(other), SAR_OK);
    }
}

TEST_F(CSkfDeviceTest, RefusesMalformedAndAbsentNames) {
    struct Case {
        const char* name;
        ULONG connect;
        ULONG state;
    } cases[] = {
        // A name that is no device's is looked for as a serial number, in vain.
        {"KVTOKEN0000001", SAR_FAIL, SAR_INVALIDPARAMERR},    // 14 characters
        {"KVTOKEN000000011", SAR_FAIL, SAR_INVALIDPARAMERR},  // 16 characters
        {"KVTOKEN0000001F", SAR_FAIL, SAR_OK},                // well formed, absent
        {"XXTOKEN00000001", SAR_FAIL, SAR_INVALIDPARAMERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DEVHANDLE dev = nullptr;
        EXPECT_EQ(Skf().SKF_ConnectDev(const_cast<char*>(c.name), &dev), c.connect);
        ULONG state = 99;
        EXPECT_EQ(Skf().SKF_GetDevState(const_cast<char*>(c.name), &state), c.state);
        if (c.state == SAR_OK) {
            EXPECT_EQ(state, DEV_ABSENT_STATE);
        }
    }
    ULONG state = 0;
    const std::string present = FirstDevice();
    ASSERT_EQ(Skf().SKF_GetDevState(const_cast<char*>(present.c_str()), &state), SAR_OK);
    EXPECT_EQ(state, DEV_PRESENT_STATE);
}

TEST_F(CSkfDeviceTest, HandlesAfterDisconnectAreRefused) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
    uint8_t random[8];
    EXPECT_EQ(Skf().SKF_GenRandom(dev, random, sizeof(random)), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(Skf().SKF_ClearSecureState(app), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(Skf().SKF_CloseHandle(dev), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(Skf().SKF_GenRandom(reinterpret_cast<DEVHANDLE>(0x12345678), random, 8),
              SAR_INVALIDHANDLEERR);
}

TEST_F(CSkfDeviceTest, DeviceAuthenticationWithTheTokensKey) {
    DEVHANDLE dev = Connect();
    Bytes challenge(16, 0);
    ASSERT_EQ(Skf().SKF_GenRandom(dev, challenge.data(), 8), SAR_OK);
    Bytes proof = Sm4Ecb(kDeviceKey, challenge);
    EXPECT_EQ(Skf().SKF_DevAuth(dev, proof.data(), static_cast<ULONG>(proof.size())), SAR_OK);
    EXPECT_EQ(Skf().SKF_DevAuth(dev, nullptr, 16), SAR_INVALIDPARAMERR);
    EXPECT_EQ(Skf().SKF_ChangeDevAuthKey(dev, proof.data(), 5), SAR_PIN_LEN_RANGE);
    EXPECT_EQ(Skf().SKF_ChangeDevAuthKey(dev, proof.data(), 17), SAR_PIN_LEN_RANGE);
}

// The device authentication as GM/T 0016 callers run it (GmSSL's skfutil among them): the
// token's random encrypted under the device key set with SKF_SetSymmKey, then SKF_DevAuth.
TEST_F(CSkfDeviceTest, DeviceAuthenticationThroughASymmetricKeyHandle) {
    DEVHANDLE dev = Connect();
    // A wrong key first, so that the right one restores the tries it cost.
    const struct {
        const char* what;
        Bytes key;
        bool right;
    } cases[] = {{"another key", Bytes(16, 0x11), false},
                 {"device key", Bytes(kDeviceKey, kDeviceKey + 16), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes challenge(16, 0);
        ASSERT_EQ(Skf().SKF_GenRandom(dev, challenge.data(), 8), SAR_OK);
        HANDLE key = nullptr;
        ASSERT_EQ(Skf().SKF_SetSymmKey(dev, const_cast<BYTE*>(c.key.data()), SGD_SM4_ECB, &key),
                  SAR_OK);
        BLOCKCIPHERPARAM param{};
        ASSERT_EQ(Skf().SKF_EncryptInit(key, param), SAR_OK);
        Bytes proof(16);
        ULONG length = static_cast<ULONG>(proof.size());
        ASSERT_EQ(Skf().SKF_Encrypt(key, challenge.data(), 16, proof.data(), &length), SAR_OK);
        EXPECT_EQ(Skf().SKF_CloseHandle(key), SAR_OK);
        EXPECT_EQ(Skf().SKF_DevAuth(dev, proof.data(), length) == SAR_OK, c.right);
    }
}

TEST_F(CSkfDeviceTest, LabelRandomLockAndRawCommand) {
    DEVHANDLE dev = Connect();
    char longLabel[34];
    std::memset(longLabel, 'L', 33);
    longLabel[33] = '\0';
    EXPECT_EQ(Skf().SKF_SetLabel(dev, longLabel), SAR_NAMELENERR);
    ASSERT_EQ(Skf().SKF_SetLabel(dev, const_cast<char*>("SKF label")), SAR_OK);
    DEVINFO info{};
    ASSERT_EQ(Skf().SKF_GetDevInfo(dev, &info), SAR_OK);
    EXPECT_STREQ(std::string(info.Label, strnlen(info.Label, 32)).c_str(), "SKF label");

    Bytes a(32);
    Bytes b(32);
    ASSERT_EQ(Skf().SKF_GenRandom(dev, a.data(), 32), SAR_OK);
    ASSERT_EQ(Skf().SKF_GenRandom(dev, b.data(), 32), SAR_OK);
    EXPECT_NE(a, b);
    EXPECT_EQ(Skf().SKF_GenRandom(dev, a.data(), 0), SAR_INVALIDPARAMERR);

    ASSERT_EQ(Skf().SKF_LockDev(dev, 60000), SAR_OK);
    // The token's random-number command for 8 bytes.
    BYTE command[] = {0x80, 0x50, 0x00, 0x00, 0x08};
    BYTE answer[64] = {};
    ULONG answerLen = sizeof(answer);
    EXPECT_EQ(Skf().SKF_Transmit(dev, command, sizeof(command), answer, &answerLen), SAR_OK);
    EXPECT_EQ(answerLen, 8u);
    EXPECT_EQ(Skf().SKF_UnlockDev(dev), SAR_OK);
}

TEST_F(CSkfDeviceTest, WaitsForArrivalAndRemovalAndIsCancelled) {
    ULONG nameLen = 0;
    ULONG event = 0;
    // A null name buffer is refused before any waiting.
    EXPECT_EQ(Skf().SKF_WaitForDevEvent(nullptr, &nameLen, &event), SAR_INVALIDPARAMERR);

    // Earlier arrivals (the token found when the interface started) may still be queued: wait
    // until the event of the device this test plugs in comes.
    const std::string first = FirstDevice();
    auto waitFor = [&](ULONG wanted) {
        for (int i = 0; i < 64; ++i) {
            char name[32] = {};
            ULONG len = sizeof(name);
            ULONG got = 0;
            if (Skf().SKF_WaitForDevEvent(name, &len, &got) != SAR_OK) {
                return false;
            }
            if (got == wanted && strcasecmp(name, first.c_str()) != 0) {
                return len == 16;
            }
        }
        return false;
    };
    ASSERT_TRUE(Daemon().Ctl("plug 1-3"));
    EXPECT_TRUE(waitFor(1));
    ASSERT_TRUE(Daemon().Ctl("remove 1-3"));
    EXPECT_TRUE(waitFor(2));

    std::atomic<bool> done{false};
    std::atomic<ULONG> result{SAR_OK};
    std::thread waiter([&] {
        char own[32] = {};
        ULONG len = sizeof(own);
        ULONG ev = 0;
        result = Skf().SKF_WaitForDevEvent(own, &len, &ev);
        done = true;
    });
    // Cancels until the waiter has seen one (a cancel with no waiter is lost).
    while (!done.load()) {
        Skf().SKF_CancelWaitForDevEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    waiter.join();
    EXPECT_EQ(result.load(), SAR_NOT_EVENTERR);
}

}  // namespace
}  // namespace KvSkfClientTest
