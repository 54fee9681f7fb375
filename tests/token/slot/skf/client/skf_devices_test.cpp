// Devices through the SKF exports: names, connection by name and by serial number,
// information, device state and events, device authentication, label, raw commands.

#include <openssl/evp.h>

#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KvSimStandIn.h"
#include "KvTestWait.h"
#include "SkfClientFixture.h"

namespace KvSkfClientTest {
namespace {

using CSkfDeviceTest = CSkfClientTest;

// For the library's wait to take up a change on the bus, or a token's answer.
constexpr int kEventWaitMs = 60000;

// Device names: "KVTOKEN" and eight hexadecimal digits (token library), the token's eight-digit
// serial text (second driver).
TEST_F(CSkfDeviceTest, EnumeratesOneTokenByNameWithSizeQueryAndShortBuffer) {
    const size_t nameLen = Traits().deviceNameLength;
    ULONG size = 0;
    ASSERT_EQ(Skf().SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, nameLen + 2);
    char names[17] = {};
    ULONG shortSize = size - 1;
    EXPECT_EQ(Skf().SKF_EnumDev(TRUE, names, &shortSize), Traits().shortNameList);
    EXPECT_EQ(shortSize, nameLen + 2);
    ASSERT_EQ(Skf().SKF_EnumDev(TRUE, names, &size), SAR_OK);
    EXPECT_EQ(std::strlen(names), nameLen);
    const std::string prefix = Traits().deviceNamePrefix;
    EXPECT_EQ(std::string(names).compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(Skf().SKF_EnumDev(TRUE, names, nullptr), SAR_INVALIDPARAMERR);
}

// The names a token may have, whether one is present or not.
TEST_F(CSkfDeviceTest, EnumeratesTheNamesOfAnyTokenWithSizeQueryAndShortBuffer) {
    ULONG size = 0;
    ASSERT_EQ(Skf().SKF_EnumDev(FALSE, nullptr, &size), SAR_OK);
    ASSERT_GT(size, 2u);
    std::string names(size, '\x55');
    ULONG shortSize = size - 1;
    EXPECT_EQ(Skf().SKF_EnumDev(FALSE, names.data(), &shortSize), Traits().shortNameList);
    EXPECT_EQ(shortSize, Traits().fixedListSizeKept ? size - 1 : size);
    ULONG fullSize = size;
    ASSERT_EQ(Skf().SKF_EnumDev(FALSE, names.data(), &fullSize), SAR_OK);
    EXPECT_EQ(fullSize, size);
    EXPECT_EQ(names.back(), '\0');
    EXPECT_EQ(names[size - 2], '\0');
}

TEST_F(CSkfDeviceTest, ConnectsByNameInEitherCaseAndBySerialNumber) {
    const std::string name = FirstDevice();
    DEVHANDLE dev = Connect();
    ASSERT_NE(dev, nullptr);
    DEVINFO info{};
    ASSERT_EQ(Skf().SKF_GetDevInfo(dev, &info), SAR_OK);
    EXPECT_EQ(info.Version.major, Traits().versionMajor);
    EXPECT_NE(info.SerialNumber[0], '\0');
    // The second family's tokens tell SM2 alone among their asymmetric algorithms.
    const ULONG asymmetric = info.AlgAsymCap;  // DEVINFO is packed
    EXPECT_EQ(asymmetric & Traits().asymmetricCaps, Traits().asymmetricCaps);
    if (Traits().asymmetricCapsOnly) {
        EXPECT_EQ(asymmetric, Traits().asymmetricCaps);
    }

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
    };
    const std::vector<Case> cases = Traits().namesAreSerialTexts ? std::vector<Case>{
            // Serial texts of eight digits: longer ones cannot be a token's; every name that
            // no token has is absent.
            {"", SAR_NAMELENERR, SAR_OK},
            {"123456789", SAR_NAMELENERR, SAR_OK},
            {"1234567", SAR_FAIL, SAR_OK},
            {"00000000", SAR_FAIL, SAR_OK},
        } : std::vector<Case>{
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
    // The second driver's handles carry their token's names: they outlive the device handle.
    EXPECT_EQ(Skf().SKF_ClearSecureState(app), OrphanedHandle());
    if (Traits().handlesLiveUntilClosed) {
        EXPECT_EQ(Skf().SKF_CloseApplication(app), SAR_OK);
    }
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
    EXPECT_EQ(Skf().SKF_ChangeDevAuthKey(dev, proof.data(), 17), Traits().devAuthKeyTooLong);
    if (!Traits().changesDevAuthKey) {
        EXPECT_EQ(Skf().SKF_ChangeDevAuthKey(dev, proof.data(), 5), SAR_PIN_LEN_RANGE);
        return;
    }
    // The second driver changes the device key of an authenticated process; the new key
    // authenticates, and the old one is put back.
    const uint8_t newKey[16] = {'n', 'e', 'w', '-', 'd', 'e', 'v', 'i',
                                'c', 'e', '-', 'k', 'e', 'y', '!', '!'};
    ASSERT_EQ(Skf().SKF_ChangeDevAuthKey(dev, const_cast<uint8_t*>(newKey), 16), SAR_OK);
    for (const uint8_t* key : {newKey, kDeviceKey}) {
        ASSERT_EQ(Skf().SKF_GenRandom(dev, challenge.data(), 8), SAR_OK);
        proof = Sm4Ecb(key, challenge);
        EXPECT_EQ(Skf().SKF_DevAuth(dev, proof.data(), 16), SAR_OK);
        ASSERT_EQ(Skf().SKF_ChangeDevAuthKey(dev, const_cast<uint8_t*>(kDeviceKey), 16), SAR_OK);
    }
    ASSERT_EQ(Skf().SKF_GenRandom(dev, challenge.data(), 8), SAR_OK);
    proof = Sm4Ecb(newKey, challenge);
    EXPECT_EQ(Skf().SKF_DevAuth(dev, proof.data(), 16), SAR_FAIL);
    EXPECT_EQ(Skf().SKF_ChangeDevAuthKey(dev, const_cast<uint8_t*>(newKey), 16), SAR_OBJERR);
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
    EXPECT_EQ(Skf().SKF_GenRandom(dev, a.data(), 0), Traits().randomOfNoBytes);

    if (!Traits().rawCommands) {
        BYTE answer[8];
        ULONG answerLen = sizeof(answer);
        EXPECT_EQ(Skf().SKF_LockDev(dev, 60000), SAR_NOTSUPPORTYETERR);
        EXPECT_EQ(Skf().SKF_Transmit(dev, a.data(), 5, answer, &answerLen), SAR_NOTSUPPORTYETERR);
        EXPECT_EQ(Skf().SKF_UnlockDev(dev), SAR_NOTSUPPORTYETERR);
        return;
    }
    ASSERT_EQ(Skf().SKF_LockDev(dev, 60000), SAR_OK);
    // The token's random-number command for 8 bytes.
    BYTE command[] = {0x80, 0x50, 0x00, 0x00, 0x08};
    BYTE answer[64] = {};
    ULONG answerLen = sizeof(answer);
    EXPECT_EQ(Skf().SKF_Transmit(dev, command, sizeof(command), answer, &answerLen), SAR_OK);
    EXPECT_EQ(answerLen, 8u);
    // An answer longer than the caller's buffer: the buffer's code and the length it needs.
    answerLen = 4;
    EXPECT_EQ(Skf().SKF_Transmit(dev, command, sizeof(command), answer, &answerLen),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(answerLen, 8u);
    // Also an answer longer than any the library kept room for.
    ASSERT_TRUE(Daemon().Ctl("fault 1-2 oversize 5000"));
    answerLen = sizeof(answer);
    EXPECT_EQ(Skf().SKF_Transmit(dev, command, sizeof(command), answer, &answerLen),
              SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(answerLen, 5008u);
    EXPECT_EQ(Skf().SKF_UnlockDev(dev), SAR_OK);
}

// Cancels the waits of SKF_WaitForDevEvent until `done` (a cancel with no waiter is lost).
void CancelUntil(const std::atomic<bool>& done) {
    while (!done.load()) {
        CSkfClientTest::Skf().SKF_CancelWaitForDevEvent();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The commands a port's token has answered so far.
unsigned long CommandsOf(KvSim::CKvSimDaemonProcess& bus, const std::string& port) {
    std::string reply;
    EXPECT_TRUE(bus.Ctl("stats " + port, &reply));
    const size_t at = reply.find("commands=");
    return at == std::string::npos ? 0 : std::strtoul(reply.c_str() + at + 9, nullptr, 10);
}

// Waits in another thread while `change` is made on the bus, for the event of a device other
// than `first`: SAR_OK when it is `wanted` with the name's length. The token library queues
// events (earlier ones, such as the token found when the interface started, come first and are
// passed over). The second driver compares the tokens present with those it listed when its
// wait began: the change waits until the wait has listed the bus, and is made while the wait
// reads the tokens' serial numbers or after. A wait that sees nothing is cancelled after a
// deadline.
ULONG EventOf(KvSim::CKvSimDaemonProcess& bus, const std::string& change, const std::string& first,
              ULONG wanted) {
    const uint64_t listings = KvSim::StandInCount("kvsim_usb_device_lists");
    std::atomic<bool> done{false};
    ULONG result = SAR_FAIL;
    std::thread waiter([&] {
        for (int i = 0; i < 64; ++i) {
            char name[32] = {};
            ULONG len = sizeof(name);
            ULONG got = 0;
            result = CSkfClientTest::Skf().SKF_WaitForDevEvent(name, &len, &got);
            if (result != SAR_OK) {
                break;
            }
            result = SAR_FAIL;
            if (got == wanted && strcasecmp(name, first.c_str()) != 0) {
                result = len == Traits().eventNameLength ? SAR_OK : SAR_FAIL;
                break;
            }
        }
        done = true;
    });
    if (Traits().eventsReadTheTokens) {
        kvtest::WaitUntil("the wait's listing of the bus", kEventWaitMs, [&] {
            return KvSim::StandInCount("kvsim_usb_device_lists") != listings;
        });
    }
    EXPECT_TRUE(bus.Ctl(change));
    kvtest::WaitUntil("the device event after \"" + change + "\"", kEventWaitMs,
                      [&] { return done.load(); });
    CancelUntil(done);
    waiter.join();
    return result;
}

TEST_F(CSkfDeviceTest, WaitsForArrivalAndRemovalAndIsCancelled) {
    ULONG nameLen = 0;
    ULONG event = 0;
    // A null name buffer, or one too short for a name, is refused before any waiting.
    EXPECT_EQ(Skf().SKF_WaitForDevEvent(nullptr, &nameLen, &event), SAR_INVALIDPARAMERR);
    char shortName[8];
    nameLen = sizeof(shortName);
    EXPECT_EQ(Skf().SKF_WaitForDevEvent(shortName, &nameLen, &event), Traits().shortEventName);
    EXPECT_EQ(nameLen, Traits().eventNameLengthTold ? 9u : sizeof(shortName));

    const std::string first = FirstDevice();
    const std::string plug = std::string("plug 1-3 ") + Target().tokenOptions;
    EXPECT_EQ(EventOf(Daemon(), plug, first, 1), SAR_OK);
    EXPECT_EQ(EventOf(Daemon(), "remove 1-3", first, 2), SAR_OK);
    // Pulled out while its answer to the wait's first reading is on the way: still reported.
    EXPECT_EQ(EventOf(Daemon(), plug, first, 1), SAR_OK);
    ASSERT_TRUE(Daemon().Ctl("fault 1-3 delay 2000"));
    EXPECT_EQ(EventOf(Daemon(), "remove 1-3", first, 2), SAR_OK);

    std::atomic<bool> done{false};
    std::atomic<ULONG> result{SAR_OK};
    std::thread waiter([&] {
        char own[32] = {};
        ULONG len = sizeof(own);
        ULONG ev = 0;
        result = Skf().SKF_WaitForDevEvent(own, &len, &ev);
        done = true;
    });
    CancelUntil(done);
    waiter.join();
    EXPECT_EQ(result.load(), SAR_NOT_EVENTERR);
}

// The token is pulled out while a signature waits for the card's answer: the call fails
// instead of hanging or reporting success, and once the token is back a new connection signs.
TEST_F(CSkfDeviceTest, UnplugDuringASignatureFailsItAndTheTokenServesAgain) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    const Bytes digest = Random(32);
    const unsigned long before = CommandsOf(Daemon(), "1-2");
    ASSERT_TRUE(Daemon().Ctl("fault 1-2 delay 20000"));
    std::atomic<ULONG> result{SAR_OK};
    std::thread signer([&] {
        ECCSIGNATUREBLOB signature{};
        result = Skf().SKF_ECCSignData(container, const_cast<BYTE*>(digest.data()), 32, &signature);
    });
    // The delayed command has reached the card: its answer cannot be read yet.
    kvtest::WaitUntil(
        "the signature's command at the card", kEventWaitMs,
        [&] { return CommandsOf(Daemon(), "1-2") != before; }, 10);
    // Out and back in: the card loses power, the token gets a new address.
    EXPECT_TRUE(Daemon().Ctl("replug 1-2"));
    signer.join();
    EXPECT_NE(result.load(), SAR_OK);
    ASSERT_TRUE(Daemon().Ctl("fault 1-2 clear"));
    // The second driver's handles name the token by its old address: the close functions that
    // look for the token leave them live, SKF_CloseHandle releases them without it.
    if (Traits().handlesLiveUntilClosed) {
        EXPECT_EQ(Skf().SKF_CloseContainer(container), SAR_INVALIDHANDLEERR);
        EXPECT_EQ(Skf().SKF_CloseHandle(container), SAR_OK);
        EXPECT_EQ(Skf().SKF_CloseHandle(app), SAR_OK);
    }

    HCONTAINER again = OpenContainer(Login(Connect()), kSm2Container);
    PKey key = CertificateKey(again, TRUE);
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(Skf().SKF_ECCSignData(again, const_cast<BYTE*>(digest.data()), 32, &signature),
              SAR_OK);
    EXPECT_TRUE(Sm2VerifyDigest(key.get(), digest, signature.r + 32, signature.s + 32));
}

// A token pulled out under open handles: the calls on them say that the token is gone
// (SAR_DEVICE_REMOVED in the token library), not merely that they failed. A token of its own
// on another port, so that the suite's token stays.
TEST_F(CSkfDeviceTest, CallsOnATokenPulledOutSaySo) {
    ASSERT_TRUE(Daemon().Ctl(std::string("plug 1-3 app=APP keys=rsa,sm2 userpin=") + kUserPin +
                             " " + Target().tokenOptions));
    const std::string first = FirstDevice();
    char names[1024] = {};
    ULONG size = sizeof(names);
    ASSERT_EQ(Skf().SKF_EnumDev(TRUE, names, &size), SAR_OK);
    const std::string second = names + first.size() + 1;
    ASSERT_FALSE(second.empty());
    DEVHANDLE dev = nullptr;
    ASSERT_EQ(Skf().SKF_ConnectDev(const_cast<char*>(second.c_str()), &dev), SAR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(Skf().SKF_OpenApplication(dev, const_cast<char*>(kApp), &app), SAR_OK);
    ULONG retries = 0;
    ASSERT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &retries), SAR_OK);
    HCONTAINER container = nullptr;
    ASSERT_EQ(Skf().SKF_OpenContainer(app, const_cast<char*>(kSm2Container), &container), SAR_OK);
    ASSERT_TRUE(Daemon().Ctl("remove 1-3"));

    const auto removed = [](ULONG rc) {
        return Target().secondDriver ? rc != SAR_OK : rc == SAR_DEVICE_REMOVED;
    };
    uint8_t random[8];
    EXPECT_PRED1(removed, Skf().SKF_GenRandom(dev, random, sizeof(random)));
    ULONG maxTries = 0;
    ULONG left = 0;
    BOOL isDefault = FALSE;
    EXPECT_PRED1(removed, Skf().SKF_GetPINInfo(app, USER_TYPE, &maxTries, &left, &isDefault));
    EXPECT_PRED1(removed,
                 Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &retries));
    const Bytes digest = Random(32);
    ECCSIGNATUREBLOB signature{};
    EXPECT_PRED1(removed, Skf().SKF_ECCSignData(container, const_cast<BYTE*>(digest.data()), 32,
                                                &signature));
    // The token library drops the records with the device handle; the second driver keeps its
    // handles until SKF_CloseHandle.
    if (Target().secondDriver) {
        Skf().SKF_CloseHandle(container);
        Skf().SKF_CloseHandle(app);
    }
    Skf().SKF_DisConnectDev(dev);
}

// A second token that answers nothing sensible costs only itself: the good one is still listed,
// and the faulty one at a later listing once it answers as a token should (a token whose open
// kept failing is not tried at every listing). (Last of the suite: the device events it causes
// stay queued.)
TEST_F(CSkfDeviceTest, AFaultyTokenBesideAGoodOneIsLeftOut) {
    if (Target().secondDriver) {
        GTEST_SKIP() << "a first-family fault; the second driver's listing has its own tests";
    }
    ASSERT_TRUE(Daemon().Ctl("plug 1-3"));
    ASSERT_TRUE(Daemon().Ctl("fault 1-3 malformed badlen count=0"));
    char names[64] = {};
    ULONG size = sizeof(names);
    EXPECT_EQ(Skf().SKF_EnumDev(TRUE, names, &size), SAR_OK);
    EXPECT_EQ(size, 17u);
    EXPECT_EQ(std::string(names), FirstDevice());
    ASSERT_TRUE(Daemon().Ctl("fault 1-3 clear"));
    kvtest::WaitUntil(
        "both tokens listed", 60000,
        [&] {
            size = sizeof(names);
            EXPECT_EQ(Skf().SKF_EnumDev(TRUE, names, &size), SAR_OK);
            return size == 33u;
        },
        50);
    EXPECT_EQ(size, 33u);
    ASSERT_TRUE(Daemon().Ctl("remove 1-3"));
}

}  // namespace
}  // namespace KvSkfClientTest
