// Applications, PINs and files through the SKF exports.

#include <algorithm>
#include <cstring>
#include <string>

#include "SkfClientFixture.h"

namespace KvSkfClientTest {
namespace {

using CSkfAppTest = CSkfClientTest;

ULONG UserTriesLeft(HAPPLICATION app) {
    ULONG max = 0;
    ULONG left = 0;
    BOOL isDefault = TRUE;
    EXPECT_EQ(CSkfClientTest::Skf().SKF_GetPINInfo(app, USER_TYPE, &max, &left, &isDefault),
              SAR_OK);
    return left;
}

TEST_F(CSkfAppTest, ListsOpensCreatesAndDeletesApplications) {
    DEVHANDLE dev = Connect();
    ULONG size = 0;
    ASSERT_EQ(Skf().SKF_EnumApplication(dev, nullptr, &size), SAR_OK);
    std::string names(size, '\0');
    ASSERT_EQ(Skf().SKF_EnumApplication(dev, names.data(), &size), SAR_OK);
    EXPECT_EQ(std::string(names.c_str()), kApp);

    DevAuth(dev);
    HAPPLICATION created = nullptr;
    ASSERT_EQ(Skf().SKF_CreateApplication(
                  dev, const_cast<char*>("SECOND"), const_cast<char*>("87654321"), 8,
                  const_cast<char*>("12345678"), 8, SECURE_USER_ACCOUNT, &created),
              SAR_OK);
    HAPPLICATION opened = nullptr;
    ASSERT_EQ(Skf().SKF_OpenApplication(dev, const_cast<char*>("SECOND"), &opened), SAR_OK);
    EXPECT_NE(opened, created);
    EXPECT_EQ(
        Skf().SKF_CreateApplication(dev, const_cast<char*>("BAD"), const_cast<char*>("87654321"), 8,
                                    const_cast<char*>("12345678"), 8, 0x02, &created),
        SAR_INVALIDPARAMERR);
    ASSERT_EQ(Skf().SKF_CloseApplication(opened), SAR_OK);
    EXPECT_EQ(Skf().SKF_CloseApplication(opened), SAR_INVALIDHANDLEERR);
    ASSERT_EQ(Skf().SKF_DeleteApplication(dev, const_cast<char*>("SECOND")), SAR_OK);
    // The token library's handle of the deleted application went with it; the second driver's
    // handles live until they are closed.
    EXPECT_EQ(Skf().SKF_ClearSecureState(created), OrphanedHandle());
    if (Traits().handlesLiveUntilClosed) {
        EXPECT_EQ(Skf().SKF_CloseApplication(created), SAR_OK);
    }
    HAPPLICATION gone = nullptr;
    EXPECT_EQ(Skf().SKF_OpenApplication(dev, const_cast<char*>("SECOND"), &gone),
              SAR_APPLICATION_NOT_EXISTS);
}

// Opening what the token does not hold says what is missing, in GM/T 0016's own codes: the
// standard has no code of its own for a container, which both libraries answer as a file.
TEST_F(CSkfAppTest, OpeningWhatIsNotThereSaysWhatIsMissing) {
    DEVHANDLE dev = Connect();
    HAPPLICATION none = nullptr;
    EXPECT_EQ(Skf().SKF_OpenApplication(dev, const_cast<char*>("NOSUCHAPP"), &none),
              SAR_APPLICATION_NOT_EXISTS);
    HAPPLICATION app = WorkLogin(dev);
    ASSERT_NE(CreateContainer(app, "short-lived"), nullptr);
    ASSERT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>("short-lived")), SAR_OK);
    for (const char* name : {"no-such-container", "short-lived"}) {
        SCOPED_TRACE(name);
        HCONTAINER container = nullptr;
        EXPECT_EQ(Skf().SKF_OpenContainer(app, const_cast<char*>(name), &container),
                  SAR_FILE_NOT_EXIST);
    }
}

TEST_F(CSkfAppTest, VerifyReportsTriesLeftAndTypesAreChecked) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    ULONG tries = 99;
    // The second driver reads every type but the administrator's as the user's.
    EXPECT_EQ(Skf().SKF_VerifyPIN(app, 2, const_cast<char*>(kUserPin), &tries),
              Traits().unknownPinType);
    EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), nullptr),
              SAR_INVALIDPARAMERR);
    const ULONG before = UserTriesLeft(app);
    ASSERT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("65432100"), &tries),
              SAR_PIN_INCORRECT);
    EXPECT_EQ(tries, before - 1);
    ASSERT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &tries), SAR_OK);
    EXPECT_EQ(tries, before);

    ULONG max = 0;
    ULONG left = 0;
    BOOL isDefault = TRUE;
    ASSERT_EQ(Skf().SKF_GetPINInfo(app, ADMIN_TYPE, &max, &left, &isDefault), SAR_OK);
    EXPECT_EQ(max, 10u);
    EXPECT_EQ(left, 10u);
    // The second driver counts a PIN as the default one until it is changed.
    EXPECT_EQ(isDefault, Traits().pinDefaultUntilChanged);
}

TEST_F(CSkfAppTest, ChangesAndUnblocksTheUserPinWithoutSpendingATry) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    ULONG tries = 0;
    ASSERT_EQ(Skf().SKF_ChangePIN(app, USER_TYPE, const_cast<char*>(kUserPin),
                                  const_cast<char*>("11223355"), &tries),
              SAR_OK);
    EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("11223355"), &tries), SAR_OK);

    // Two wrong tries, then the unblock: it spends none of the user PIN's tries itself.
    ASSERT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("00000000"), &tries),
              SAR_PIN_INCORRECT);
    ASSERT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>("00000000"), &tries),
              SAR_PIN_INCORRECT);
    const ULONG left = UserTriesLeft(app);
    ULONG adminTries = 0;
    EXPECT_EQ(Skf().SKF_UnblockPIN(app, const_cast<char*>("00000000"), const_cast<char*>(kUserPin),
                                   &adminTries),
              Traits().unblockWithWrongAdminPin);
    EXPECT_EQ(adminTries, 9u);
    EXPECT_EQ(UserTriesLeft(app), left);
    ASSERT_EQ(Skf().SKF_UnblockPIN(app, const_cast<char*>(kAdminPin), const_cast<char*>(kUserPin),
                                   &adminTries),
              SAR_OK);
    EXPECT_EQ(adminTries, 10u);
    EXPECT_EQ(UserTriesLeft(app), 10u);
    EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &tries), SAR_OK);
}

// PINs outside the library's length range never reach the token, so they cost no try. Once the
// tries run out every PIN answers that the PIN is locked, the right one too, so that a program
// stops asking the user; the administrator's unblock brings it back.
TEST_F(CSkfAppTest, APinOutOfRangeCostsNoTryAndABlockedPinAnswersLocked) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    const std::string tooShort(Traits().pinLengthMin - 1, '1');
    const std::string tooLong(Traits().pinLengthMax + 1, '1');
    const char* wrongPin = "65432100";
    ULONG tries = 99;
    const ULONG before = UserTriesLeft(app);
    for (const std::string& pin : {tooShort, tooLong}) {
        SCOPED_TRACE(pin);
        EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(pin.c_str()), &tries),
                  SAR_PIN_LEN_RANGE);
        EXPECT_EQ(UserTriesLeft(app), before);
    }

    // The try that blocks the PIN already says so.
    for (ULONG left = before; left > 0; --left) {
        EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(wrongPin), &tries),
                  left > 1 ? SAR_PIN_INCORRECT : SAR_PIN_LOCKED);
        EXPECT_EQ(tries, left - 1);
    }
    for (const std::string& pin :
         {std::string(kUserPin), std::string(wrongPin), tooShort, tooLong}) {
        SCOPED_TRACE(pin);
        tries = 99;
        EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(pin.c_str()), &tries),
                  SAR_PIN_LOCKED);
        EXPECT_EQ(tries, 0u);
    }
    tries = 99;
    EXPECT_EQ(Skf().SKF_ChangePIN(app, USER_TYPE, const_cast<char*>(kUserPin),
                                  const_cast<char*>("11223355"), &tries),
              SAR_PIN_LOCKED);
    EXPECT_EQ(tries, 0u);
    // The token library's PIN dialog shows nothing for a blocked PIN.
    if (Skf().SKF_EX_UiVerifyPin != nullptr) {
        EXPECT_EQ(Skf().SKF_EX_UiVerifyPin(app, USER_TYPE, 2), SAR_PIN_LOCKED);
    }
    EXPECT_EQ(UserTriesLeft(app), 0u);

    ULONG adminTries = 0;
    ASSERT_EQ(Skf().SKF_UnblockPIN(app, const_cast<char*>(kAdminPin), const_cast<char*>(kUserPin),
                                   &adminTries),
              SAR_OK);
    EXPECT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &tries), SAR_OK);
    EXPECT_EQ(tries, before);
}

// The PIN figures come from the token, not from what this process remembers of it.
TEST_F(CSkfAppTest, PinInformationOfAnUnpluggedTokenFails) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = OpenApp(dev);
    ULONG max = 0;
    ULONG left = 0;
    BOOL isDefault = FALSE;
    ASSERT_EQ(Skf().SKF_GetPINInfo(app, USER_TYPE, &max, &left, &isDefault), SAR_OK);
    ASSERT_TRUE(Daemon().Ctl("unplug 1-2"));
    EXPECT_NE(Skf().SKF_GetPINInfo(app, USER_TYPE, &max, &left, &isDefault), SAR_OK);
    ASSERT_TRUE(Daemon().Ctl("plug 1-2"));
}

TEST_F(CSkfAppTest, FilesByNameWithOffsetsAndTheEndOfTheFile) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    const char* name = "skf-file";
    ASSERT_EQ(Skf().SKF_CreateFile(app, const_cast<char*>(name), 16, SECURE_ANYONE_ACCOUNT,
                                   SECURE_USER_ACCOUNT),
              SAR_OK);
    EXPECT_EQ(Skf().SKF_CreateFile(app, const_cast<char*>(name), 16, SECURE_ANYONE_ACCOUNT,
                                   SECURE_USER_ACCOUNT),
              SAR_FILE_ALREADY_EXIST);
    EXPECT_EQ(Skf().SKF_CreateFile(app, const_cast<char*>("other"), 16, 0x02, SECURE_USER_ACCOUNT),
              SAR_INVALIDPARAMERR);
    Bytes data(16);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(Skf().SKF_WriteFile(app, const_cast<char*>(name), 0, data.data(), 16), SAR_OK);

    FILEATTRIBUTE attr{};
    ASSERT_EQ(Skf().SKF_GetFileInfo(app, const_cast<char*>(name), &attr), SAR_OK);
    EXPECT_STREQ(attr.FileName, name);
    EXPECT_EQ(attr.FileSize, 16u);
    EXPECT_EQ(attr.ReadRights, SECURE_ANYONE_ACCOUNT);

    // Reading past the end stops at the end; a buffer shorter than the size asked is refused.
    Bytes out(100);
    ULONG outLen = 100;
    ASSERT_EQ(Skf().SKF_ReadFile(app, const_cast<char*>(name), 10, 100, out.data(), &outLen),
              SAR_OK);
    EXPECT_EQ(outLen, 6u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 6), Bytes(data.begin() + 10, data.end()));
    outLen = 15;
    EXPECT_EQ(Skf().SKF_ReadFile(app, const_cast<char*>(name), 0, 100, out.data(), &outLen),
              SAR_BUFFER_TOO_SMALL);
    // An offset beyond the data is refused, whatever the buffer.
    outLen = 100;
    EXPECT_EQ(Skf().SKF_ReadFile(app, const_cast<char*>(name), 17, 4, out.data(), &outLen),
              Traits().readBeyondData);

    ULONG size = 0;
    ASSERT_EQ(Skf().SKF_EnumFiles(app, nullptr, &size), SAR_OK);
    std::string list(size, '\0');
    ASSERT_EQ(Skf().SKF_EnumFiles(app, list.data(), &size), SAR_OK);
    EXPECT_NE(list.find(name), std::string::npos);
    ASSERT_EQ(Skf().SKF_DeleteFile(app, const_cast<char*>(name)), SAR_OK);
    EXPECT_NE(Skf().SKF_GetFileInfo(app, const_cast<char*>(name), &attr), SAR_OK);
}

// An overwrite inside a file keeps the rest of it, and a file keeps the size it was made with:
// FILEATTRIBUTE reports it from the start, and a write that would pass it is refused, leaving
// the file as it was.
TEST_F(CSkfAppTest, FilesKeepTheirSizeAndEveryByteWritten) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = Login(dev);
    char* name = const_cast<char*>("sized-file");
    ASSERT_EQ(Skf().SKF_CreateFile(app, name, 64, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT),
              SAR_OK);
    FILEATTRIBUTE attr{};
    ASSERT_EQ(Skf().SKF_GetFileInfo(app, name, &attr), SAR_OK);
    EXPECT_EQ(attr.FileSize, 64u);

    Bytes content = Random(64);
    ASSERT_EQ(Skf().SKF_WriteFile(app, name, 0, content.data(), 64), SAR_OK);
    const Bytes patch = Random(8);
    ASSERT_EQ(Skf().SKF_WriteFile(app, name, 40, const_cast<BYTE*>(patch.data()), 8), SAR_OK);
    std::copy(patch.begin(), patch.end(), content.begin() + 40);
    const struct {
        const char* what;
        ULONG offset;
        ULONG size;
    } pastTheEnd[] = {{"over the end", 56, 16}, {"at the end", 64, 1}, {"beyond it", 100, 4}};
    for (const auto& c : pastTheEnd) {
        SCOPED_TRACE(c.what);
        Bytes data(c.size, 0xEE);
        EXPECT_EQ(Skf().SKF_WriteFile(app, name, c.offset, data.data(), c.size),
                  Traits().writePastFileEnd);
    }
    ASSERT_EQ(Skf().SKF_GetFileInfo(app, name, &attr), SAR_OK);
    EXPECT_EQ(attr.FileSize, 64u);
    Bytes out(64);
    ULONG outLen = 64;
    ASSERT_EQ(Skf().SKF_ReadFile(app, name, 0, 64, out.data(), &outLen), SAR_OK);
    ASSERT_EQ(outLen, 64u);
    EXPECT_EQ(out, content);
    ASSERT_EQ(Skf().SKF_DeleteFile(app, name), SAR_OK);

    // A file written only in part: the token library reads the file's whole size, the second
    // driver up to the end of what was written.
    ASSERT_EQ(Skf().SKF_CreateFile(app, name, 32, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT),
              SAR_OK);
    ASSERT_EQ(Skf().SKF_WriteFile(app, name, 0, content.data(), 10), SAR_OK);
    outLen = 64;
    ASSERT_EQ(Skf().SKF_ReadFile(app, name, 0, 32, out.data(), &outLen), SAR_OK);
    EXPECT_EQ(outLen, Traits().readsEndWithDataWritten ? 10u : 32u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 10), Bytes(content.begin(), content.begin() + 10));
    ASSERT_EQ(Skf().SKF_GetFileInfo(app, name, &attr), SAR_OK);
    EXPECT_EQ(attr.FileSize, 32u);
    ASSERT_EQ(Skf().SKF_DeleteFile(app, name), SAR_OK);
}

// A logged-in user's container signs on after the device handle is released (the second
// driver's handles name their token and outlive the device handle, and the login with them);
// clearing the application's secure state ends the login.
TEST_F(CSkfAppTest, ALoginOutlivesTheDeviceHandleUntilTheSecureStateIsCleared) {
    DEVHANDLE dev = nullptr;
    const std::string name = FirstDevice();
    ASSERT_EQ(Skf().SKF_ConnectDev(const_cast<char*>(name.c_str()), &dev), SAR_OK);
    HAPPLICATION app = Login(dev);
    HCONTAINER container = OpenContainer(app, kSm2Container);
    const Bytes digest = Random(32);
    ECCSIGNATUREBLOB signature{};
    ASSERT_EQ(Skf().SKF_ECCSignData(container, const_cast<BYTE*>(digest.data()), 32, &signature),
              SAR_OK);
    ASSERT_EQ(Skf().SKF_DisConnectDev(dev), SAR_OK);
    EXPECT_EQ(Skf().SKF_ECCSignData(container, const_cast<BYTE*>(digest.data()), 32, &signature),
              OrphanedHandle());
    if (!Traits().handlesLiveUntilClosed) {
        return;
    }
    PKey key = CertificateKey(container, TRUE);
    EXPECT_TRUE(Sm2VerifyDigest(key.get(), digest, signature.r + 32, signature.s + 32));
    ASSERT_EQ(Skf().SKF_ClearSecureState(app), SAR_OK);
    EXPECT_EQ(Skf().SKF_ECCSignData(container, const_cast<BYTE*>(digest.data()), 32, &signature),
              SAR_USER_NOT_LOGGED_IN);
}

// Device authentication lasts past the device handles while the token's user is logged in,
// and ends with the last device handle when no user is.
TEST_F(CSkfAppTest, DeviceAuthenticationLastsWhileAUserIsLoggedIn) {
    const std::string name = FirstDevice();
    auto createAndDelete = [&](DEVHANDLE dev) {
        HAPPLICATION created = nullptr;
        const ULONG rc = Skf().SKF_CreateApplication(
            dev, const_cast<char*>("AUTHKEPT"), const_cast<char*>("87654321"), 8,
            const_cast<char*>("12345678"), 8, SECURE_USER_ACCOUNT, &created);
        if (rc == SAR_OK) {
            EXPECT_EQ(Skf().SKF_CloseApplication(created), SAR_OK);
            EXPECT_EQ(Skf().SKF_DeleteApplication(dev, const_cast<char*>("AUTHKEPT")), SAR_OK);
        }
        return rc;
    };
    for (const bool loggedIn : {true, false}) {
        SCOPED_TRACE(loggedIn ? "a user logged in" : "no user logged in");
        DEVHANDLE first = nullptr;
        ASSERT_EQ(Skf().SKF_ConnectDev(const_cast<char*>(name.c_str()), &first), SAR_OK);
        // No login left from earlier cases: the secure state of both applications cleared.
        for (const char* appName : {kApp, Traits().workApp}) {
            ASSERT_EQ(Skf().SKF_ClearSecureState(OpenApp(first, appName)), SAR_OK);
        }
        DevAuth(first);
        if (loggedIn) {
            Login(first);
        }
        ASSERT_EQ(Skf().SKF_DisConnectDev(first), SAR_OK);
        DEVHANDLE second = nullptr;
        ASSERT_EQ(Skf().SKF_ConnectDev(const_cast<char*>(name.c_str()), &second), SAR_OK);
        EXPECT_EQ(createAndDelete(second), loggedIn || !Traits().devAuthEndsWithLastDevice
                                               ? SAR_OK
                                               : SAR_USER_NOT_LOGGED_IN);
        ASSERT_EQ(Skf().SKF_DisConnectDev(second), SAR_OK);
    }
}

// What needs the user's right is refused once the application's secure state is cleared, and
// allowed again after the PIN: files whose rights are the user's, and importing certificates.
TEST_F(CSkfAppTest, UserRightsGuardFilesAndCertificateImport) {
    DEVHANDLE dev = Connect();
    HAPPLICATION app = WorkLogin(dev);
    const char* name = "user-file";
    ASSERT_EQ(Skf().SKF_CreateFile(app, const_cast<char*>(name), 8, SECURE_USER_ACCOUNT,
                                   SECURE_USER_ACCOUNT),
              SAR_OK);
    HCONTAINER container = CreateContainer(app, "cert-import");
    ASSERT_NE(container, nullptr);
    const Bytes cert = Certificate(OpenContainer(Login(dev), kSm2Container), true);
    ASSERT_FALSE(cert.empty());
    Bytes data(8, 0x42);
    Bytes out(8);
    ULONG outLen = 8;

    ASSERT_EQ(Skf().SKF_ClearSecureState(app), SAR_OK);
    {
        SCOPED_TRACE("no user right");
        EXPECT_NE(Skf().SKF_WriteFile(app, const_cast<char*>(name), 0, data.data(), 8), SAR_OK);
        EXPECT_NE(Skf().SKF_ReadFile(app, const_cast<char*>(name), 0, 8, out.data(), &outLen),
                  SAR_OK);
        EXPECT_NE(Skf().SKF_ImportCertificate(container, TRUE, const_cast<BYTE*>(cert.data()),
                                              static_cast<ULONG>(cert.size())),
                  SAR_OK);
    }
    ULONG tries = 0;
    ASSERT_EQ(Skf().SKF_VerifyPIN(app, USER_TYPE, const_cast<char*>(kUserPin), &tries), SAR_OK);
    {
        SCOPED_TRACE("the user logged in");
        EXPECT_EQ(Skf().SKF_WriteFile(app, const_cast<char*>(name), 0, data.data(), 8), SAR_OK);
        outLen = 8;
        EXPECT_EQ(Skf().SKF_ReadFile(app, const_cast<char*>(name), 0, 8, out.data(), &outLen),
                  SAR_OK);
        EXPECT_EQ(out, data);
        EXPECT_EQ(Skf().SKF_ImportCertificate(container, TRUE, const_cast<BYTE*>(cert.data()),
                                              static_cast<ULONG>(cert.size())),
                  SAR_OK);
        EXPECT_EQ(Certificate(container, true), cert);
    }
    EXPECT_EQ(Skf().SKF_DeleteContainer(app, const_cast<char*>("cert-import")), SAR_OK);
    EXPECT_EQ(Skf().SKF_DeleteFile(app, const_cast<char*>(name)), SAR_OK);
}

}  // namespace
}  // namespace KvSkfClientTest
