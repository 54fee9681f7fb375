// The card operations on simulated tokens of both variants: applications and PINs, binary
// files, containers and key files, the on-card ciphers, and the commands as the card's APDU
// log shows them.
#include <gtest/gtest.h>

#include "skf2/card/Skf2BinFile.h"
#include "skf2/card/Skf2CardCipher.h"
#include "skf2/apdu/Skf2Commands.h"
#include "skf2/apdu/Skf2Exchange.h"
#include "skf2/card/Skf2FileLayout.h"
#include "skf2/card/Skf2Files.h"
#include "skf2/card/Skf2Open.h"
#include "skf2/card/Skf2Pin.h"
#include "skf2/card/Skf2RsaKey.h"
#include "skf2/card/Skf2EccKey.h"
#include "KvSimProto.h"
#include "Skf2SimToken.h"

using namespace Skf2Test;

namespace {

// Runs the card operations against a simulated token, once for each USB variant, and checks both
// their results and the APDUs the token logged. The fixture creates a token with one provisioned
// application and opens a connection to it by serial; tests then select an application before they
// use its PINs, files or keys. Selection is state kept on the card between calls, so many
// operations depend on what the previous one left selected. Tests that count or compare commands
// clear the log first, so that setup traffic stays out.
constexpr uint16_t kFirstApp = 0xAD01;
constexpr uint16_t kSecondApp = 0xAD02;

class Skf2CardSim : public ::testing::TestWithParam<const char*> {
protected:
    // The token must exist before the connection, which finds it by serial. A failed ASSERT here
    // makes gtest skip the test body, so tests may use h() without checking it.
    void SetUp() override {
        ASSERT_TRUE(Skf2SimReady());
        token_ = std::make_unique<CSkf2SimToken>("6-2", GetParam(),
                                                 "app=APP userpin=123456 adminpin=12345678");
        ASSERT_TRUE(token_->ok()) << token_->reply();
        connection_ = std::make_unique<CSkf2Connection>(token_->serial());
        ASSERT_NE(nullptr, h());
    }
    // The connection closes while its token still exists. This also runs after a SetUp that
    // stopped early, where resetting an empty pointer does nothing.
    void TearDown() override {
        connection_.reset();
        token_.reset();
    }

    // Dereferences connection_, so it may be called only between SetUp and TearDown.
    zr_handle* h() const { return connection_->get(); }
    const std::string& usbName() const { return connection_->usbName(); }
    const CSkf2SimToken& token() const { return *token_; }

    void SelectMf() {
        uint8_t status[2];
        ASSERT_EQ(0, Select_File(h(), 0, 0, 0, nullptr, status));
        ASSERT_EQ(SKF2_SW_OK, Skf2StatusWord(status));
    }
    // Goes through the MF first, so a test can enter an application whatever file or application
    // it had selected before.
    void EnterApp(uint16_t app) {
        SelectMf();
        ASSERT_TRUE(Skf2SelectDf(h(), app));
    }

private:
    std::unique_ptr<CSkf2SimToken> token_;
    std::unique_ptr<CSkf2Connection> connection_;
};

TEST_P(Skf2CardSim, OpensByItsSerialText) {
    zr_handle* other = nullptr;
    char name[32];
    EXPECT_EQ(-1, ZQ_Open("99999999", &other, name));
    EXPECT_EQ(-1, ZQ_Open("", &other, name));
    // The product id follows the variant, and any parameter other than "bulk" is taken to mean
    // 0013. The bus number is worked out from 6, the first number of the "6-2" given to the token.
    const std::string pid = std::string(GetParam()) == "bulk" ? "0001" : "0013";
    EXPECT_EQ(0u,
              usbName().find("zric-3a59-" + pid + "-" + std::to_string(KvSim::UsbBusOf(6)) + "-"));
}

TEST_P(Skf2CardSim, UserPinOfAProvisionedApplication) {
    EnterApp(kFirstApp);
    // No retry counter is ever -7, so a later match on tries shows that the call wrote it. The
    // limit here is ten: one wrong PIN leaves 9, and a change with a wrong old PIN uses up another
    // and leaves 8.
    int tries = -7;
    EXPECT_EQ(0, ZQ_VerifyUserPwd(h(), "123456", &tries));
    EXPECT_EQ(-1, ZQ_VerifyUserPwd(h(), "654321", &tries));
    EXPECT_EQ(9, tries);
    EXPECT_EQ(-1, ZQ_ChangeUserPwd(h(), "111111", "222222", &tries));
    EXPECT_EQ(8, tries);
    EXPECT_EQ(0, ZQ_ChangeUserPwd(h(), "123456", "a longer PIN", &tries));
    EXPECT_EQ(0, ZQ_VerifyUserPwd(h(), "a longer PIN", &tries));
    // The PIN commands carry the value, which the log hides.
    const std::vector<std::string> log = token().Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(0u, log.back().find("0020000006")) << log.back();
    EXPECT_EQ(std::string::npos, log.back().find(ToHex(Hex("123456"))));
}

TEST_P(Skf2CardSim, BlockedUserPinIsReloadedWithTheSoPin) {
    EnterApp(kFirstApp);
    int tries = -7;
    // Ten wrong PINs count down from 9 to 0. After the last one even the right PIN is refused, and
    // tries stays at 0.
    for (int i = 9; i >= 0; --i) {
        EXPECT_EQ(-1, ZQ_VerifyUserPwd(h(), "000000", &tries));
        EXPECT_EQ(i, tries);
    }
    EXPECT_EQ(-1, ZQ_VerifyUserPwd(h(), "123456", &tries));
    EXPECT_EQ(0, tries) << "blocked";
    // From here tries reports the SO PIN's counter instead of the user PIN's, so it reads 9
    // although the user PIN stands at 0.
    EXPECT_EQ(-1, ZQ_ReloadUserPwd(h(), "87654321", "888888", &tries));
    EXPECT_EQ(9, tries) << "a wrong SO PIN costs an SO try";
    ASSERT_EQ(0, ZQ_ReloadUserPwd(h(), "12345678", "888888", &tries));
    EXPECT_EQ(0, ZQ_VerifyUserPwd(h(), "888888", &tries));
}

TEST_P(Skf2CardSim, SoPin) {
    EnterApp(kFirstApp);
    int tries = -7;
    EXPECT_EQ(0, ZQ_VerifySoPwd(h(), "12345678", &tries));
    // Unlike the user PIN calls, which return -1, the SO calls return the tries left when the PIN
    // is wrong: 9 here, then 8 from the change. Test their result against 0, not for a negative
    // value.
    EXPECT_EQ(9, ZQ_VerifySoPwd(h(), "00000000", &tries));
    EXPECT_EQ(9, tries);
    EXPECT_EQ(8, ZQ_ChangeSoPwd(h(), "00000000", "new SO PIN", &tries));
    EXPECT_EQ(8, tries);
    ASSERT_EQ(0, ZQ_ChangeSoPwd(h(), "12345678", "new SO PIN", &tries));
    EXPECT_EQ(0, ZQ_VerifySoPwd(h(), "new SO PIN", &tries));
    EXPECT_NE(0, ZQ_VerifySoPwd(h(), "12345678", &tries));
    // All three SO keys changed: the reload (key 2) takes the new PIN as well.
    EXPECT_EQ(0, ZQ_ReloadUserPwd(h(), "new SO PIN", "777777", &tries));
    EXPECT_EQ(0, ZQ_VerifyUserPwd(h(), "777777", &tries));
}

TEST_P(Skf2CardSim, ApplicationsAreCreatedAndRebuilt) {
    SelectMf();
    ASSERT_TRUE(Skf2DeviceAuth(h()));
    // The numbers after the PINs are their retry limits, 6 for the SO PIN and 5 for the user PIN.
    // One wrong user PIN therefore leaves 4, and the container table begins 06060505.
    ASSERT_EQ(0, ZQ_CreateAPP(h(), kSecondApp, "so pin", 6, "user pin", 5));
    EnterApp(kSecondApp);
    int tries = -7;
    EXPECT_EQ(-1, ZQ_VerifyUserPwd(h(), "wrong", &tries));
    EXPECT_EQ(4, tries);
    EXPECT_EQ(0, ZQ_VerifyUserPwd(h(), "user pin", &tries));
    EXPECT_EQ(0, ZQ_VerifySoPwd(h(), "so pin", &tries));
    // The container table starts with the retry limits.
    ASSERT_TRUE(Skf2SelectEf(h(), SKF2_TABLE_EF));
    Bytes table(SKF2_CONTAINER_TABLE_LEN);
    int len = static_cast<int>(table.size());
    ASSERT_EQ(0, ZQ_ReadBinFile(h(), table.data(), &len));
    EXPECT_EQ(Hex("06060505"), Bytes(table.begin(), table.begin() + 4));
    EXPECT_EQ(Bytes(140, 0), Bytes(table.begin() + 4, table.end()));

    // Made again over the old one: authenticated to, cleared and rebuilt with new PINs.
    SelectMf();
    ASSERT_TRUE(Skf2DeviceAuth(h()));
    // Cleared after the device authentication, so commands[0] is the first command of ZQ_CreateAPP
    // itself. The order then checked is select, challenge, authentication, clear: the selection
    // finds the old application, and the clearing comes only after the card has accepted the
    // authentication.
    token().ClearLog();
    ASSERT_EQ(0, ZQ_CreateAPP(h(), kSecondApp, "so pin 2", 10, "user pin 2", 10));
    const std::vector<std::string> commands = token().Commands();
    ASSERT_GE(commands.size(), 5u);
    EXPECT_EQ("00a4010002ad02", commands[0]);
    EXPECT_EQ("0084000008", commands[1]);
    EXPECT_EQ(0u, commands[2].find("0082000008"));
    EXPECT_EQ("bfce000000", commands[3]);
    EnterApp(kSecondApp);
    EXPECT_EQ(-1, ZQ_VerifyUserPwd(h(), "user pin", &tries));
    EXPECT_EQ(0, ZQ_VerifyUserPwd(h(), "user pin 2", &tries));
}

TEST_P(Skf2CardSim, BinaryFiles) {
    EnterApp(kFirstApp);
    ASSERT_EQ(0, ZQ_CreateBIN(h(), 4, 600));
    uint32_t done = 0;
    // What a new file reads as is recorded rather than assumed; the later comparisons, after the
    // write and after the file is made again, build on it.
    Bytes fresh(600);
    ASSERT_EQ(0, ZQ_ReadBinFile_ex(h(), 4, 0, 600, fresh.data(), &done));
    EXPECT_EQ(600u, done);
    const Bytes data = Random(300);
    // Covers bytes 250 to 549, so the write starts and ends inside the file and crosses offsets
    // 256 and 512. The bytes on both sides must keep their fresh values.
    ASSERT_EQ(0, ZQ_WriteBinFile_ex(h(), 4, 250, data.data(), 300, &done));
    EXPECT_EQ(300u, done);
    Bytes back(600);
    ASSERT_EQ(0, ZQ_ReadBinFile_ex(h(), 4, 0, 600, back.data(), &done));
    Bytes expected = fresh;
    std::copy(data.begin(), data.end(), expected.begin() + 250);
    EXPECT_EQ(expected, back);
    // 550 + 100 passes the end at 600. The read fails as a whole, with done at 0, and does not
    // hand over the 50 bytes that exist.
    EXPECT_EQ(-1, ZQ_ReadBinFile_ex(h(), 4, 550, 100, back.data(), &done)) << "beyond the file";
    EXPECT_EQ(0u, done);
    // Made again, it is as new.
    ASSERT_EQ(0, ZQ_CreateBIN(h(), 4, 600));
    ASSERT_EQ(0, ZQ_ReadBinFile_ex(h(), 4, 0, 600, back.data(), &done));
    EXPECT_EQ(fresh, back);
    ASSERT_EQ(0, ZQ_DeleteBIN(h(), 4));
    EXPECT_EQ(-1, ZQ_ReadBinFile_ex(h(), 4, 0, 1, back.data(), &done));
    EXPECT_EQ(0, ZQ_DeleteBIN(h(), 4)) << "nothing to delete";

    // A record file with its length header, on the file table.
    ASSERT_TRUE(Skf2SelectEf(h(), SKF2_FILES_EF));
    const Bytes record = Random(SKF2_FILE_TABLE_LEN);
    ASSERT_EQ(0, ZQ_WriteBinFile(h(), record.data(), static_cast<int>(record.size())));
    Bytes read(SKF2_FILE_TABLE_LEN);
    int len = static_cast<int>(read.size());
    ASSERT_EQ(0, ZQ_ReadBinFile(h(), read.data(), &len));
    EXPECT_EQ(record, read);
}

TEST_P(Skf2CardSim, ContainersAndKeyFiles) {
    EnterApp(kFirstApp);
    const uint16_t con = 0xDF12;
    ASSERT_EQ(0, ZQ_CreateCON(h(), con));
    // Neither key file call names a container: they work in the one that ZQ_CreateCON has just
    // left selected.
    ASSERT_EQ(0, ZQ_CreateRSAFile(h(), 2048));
    ASSERT_EQ(0, ZQ_CreateECCFile(h()));
    token().ClearLog();
    // Asking for 1024 bits over the 2048-bit files still succeeds. The count of 1 + 1 + 4 commands
    // leaves no room for a create command, so the files are found and left as they are.
    ASSERT_EQ(0, ZQ_CreateRSAFile(h(), 1024)) << "existing files stay";
    const std::vector<std::string> commands = token().Commands();
    EXPECT_EQ(6u, commands.size()) << "a challenge, the authentication and four selections";
    for (const uint16_t id : {SKF2_RSA_SIGN_PRIVATE, SKF2_SM2_EXCHANGE_PUBLIC, SKF2_TABLE_EF}) {
        EXPECT_TRUE(Skf2SelectEf(h(), id)) << id;
    }
    // Made again, the container is cleared: its key files are gone.
    EnterApp(kFirstApp);
    ASSERT_EQ(0, ZQ_CreateCON(h(), con));
    EXPECT_FALSE(Skf2SelectEf(h(), SKF2_RSA_SIGN_PRIVATE));
    EXPECT_TRUE(Skf2SelectEf(h(), SKF2_FILES_EF));
}

TEST_P(Skf2CardSim, Sm4OnTheCard) {
    // The short form (every caller's: CBC chained on the host one block at a time) and both
    // extended forms (the card chains within a command).
    struct Form {
        int extended;
        int eForm;
        int ecbChunk;
        int cbcChunk;
    } const forms[] = {{0, 0, 112, 16}, {1, 0, 64, 64}, {1, 1, 48, 96}};
    for (const Form& f : forms) {
        for (const bool cbc : {false, true}) {
            // 1 and 250 are not multiples of the 16-byte block and 32 is. 250 bytes also exceed
            // every chunk size in the table, so each form has to split them: 112 takes three
            // pieces, 48 takes six.
            for (const size_t len : {1, 32, 250}) {
                SCOPED_TRACE(std::to_string(f.extended) + std::to_string(f.eForm) +
                             (cbc ? " CBC " : " ECB ") + std::to_string(len));
                const Bytes key = Random(16), ivStart = Random(16), plain = Random(len);
                const uint32_t id = cbc ? SKF2_SGD_SM4_CBC : SKF2_SGD_SM4_ECB;
                const int chunk = cbc ? f.cbcChunk : f.ecbChunk;
                Bytes iv = ivStart;
                // Leaves room for up to one whole block of padding after the data.
                Bytes out(len + 16);
                int n = 0;
                ASSERT_EQ(0, ZQ_SymEncrypt(h(), id, 1, key.data(), 16, iv.data(), 16, plain.data(),
                                           static_cast<int>(len), f.extended, f.eForm, chunk,
                                           out.data(), &n));
                out.resize(static_cast<size_t>(n));
                EXPECT_EQ(OsslCipher(cbc ? "SM4-CBC" : "SM4-ECB", key, cbc ? ivStart : Bytes(),
                                     plain, true, true),
                          out);
                // Decryption must start from the same IV as encryption, so it is restored in case
                // the first call moved it on.
                iv = ivStart;
                Bytes back(out.size());
                ASSERT_EQ(0, ZQ_SymDecrypt(h(), id, 1, key.data(), 16, iv.data(), 16, out.data(), n,
                                           f.extended, f.eForm, chunk, back.data(), &n));
                EXPECT_EQ(plain, Bytes(back.begin(), back.begin() + n));
            }
        }
    }
    // The card refuses the ciphers it does not have.
    const Bytes key = Random(16), in = Random(16);
    Bytes out(32);
    int n = 0;
    uint8_t iv[16] = {};
    EXPECT_EQ(-1, ZQ_SymEncrypt(h(), SKF2_SGD_SM1_ECB, 0, key.data(), 16, iv, 16, in.data(), 16, 0,
                                0, 112, out.data(), &n));
}

// The commands of the builders reach the card exactly as the driver made them, whichever
// framing carries them (the log hides secret bytes).
TEST_P(Skf2CardSim, EveryCommandReachesTheCardAsSent) {
    EnterApp(kFirstApp);
    token().ClearLog();
    // Attached right after the log is cleared, with no command in between, so both lists start at
    // the same one and can be compared by index.
    CSkf2Recorder recorder(h());
    int tries = 0;
    ASSERT_EQ(0, ZQ_VerifyUserPwd(h(), "123456", &tries));
    ASSERT_EQ(0, ZQ_ChangeUserPwd(h(), "123456", "123456", &tries));
    ASSERT_EQ(0, ZQ_VerifySoPwd(h(), "12345678", &tries));
    ASSERT_EQ(0, ZQ_CreateBIN(h(), 1, 400));
    const Bytes data = Random(300);
    uint32_t done = 0;
    ASSERT_EQ(0, ZQ_WriteBinFile_ex(h(), 1, 10, data.data(), 300, &done));
    Bytes back(300);
    ASSERT_EQ(0, ZQ_ReadBinFile_ex(h(), 1, 10, 300, back.data(), &done));
    ASSERT_EQ(0, ZQ_CreateCON(h(), 0xDF12));
    ASSERT_EQ(0, ZQ_CreateECCFile(h()));
    // SM2 sizes: a public key is two 32-byte coordinates, a signature two 32-byte numbers, and a
    // ciphertext adds 96 bytes to the message, 64 for a point and 32 for a hash.
    Bytes pub(64), priv(32), cipher(96 + 50), plain(50), sig(64);
    int n = 0, m = 0;
    ASSERT_EQ(0, ZQ_GenerateTempEccKey(h(), pub.data(), &n, priv.data(), &m));
    // The pair made by the card is imported as the container's key. That lets the temporary public
    // key encrypt what the stored key decrypts, and verify what it signs.
    ASSERT_EQ(0, ZQ_ImportEccKey(h(), 1, pub.data(), 64, priv.data(), 32));
    const Bytes message = Random(50);
    ASSERT_EQ(0,
              ZQ_TempPublicEccEncrypt(h(), pub.data(), 64, message.data(), 50, cipher.data(), &n));
    ASSERT_EQ(0, ZQ_PrivateEccDecrypt(h(), 1, cipher.data(), n, plain.data(), &m));
    EXPECT_EQ(message, plain);
    ASSERT_EQ(0, ZQ_PrivateEccSign(h(), message.data(), 32, sig.data(), &n));
    ASSERT_EQ(0, ZQ_TempPublicEccVerify(h(), pub.data(), 64, message.data(), 32, sig.data(), 64));
    const Bytes key = Random(16);
    uint8_t iv[16] = {};
    Bytes out(64);
    ASSERT_EQ(0, ZQ_SymEncrypt(h(), SKF2_SGD_SM4_CBC, 1, key.data(), 16, iv, 16, data.data(), 40, 0,
                               0, 16, out.data(), &n));
    ASSERT_EQ(0, ZQ_CreateRSAFile(h(), 1024));
    CSP_RSA_PRIVATE_KEY temp = {};
    ASSERT_EQ(0, ZQ_GenerateTempRSA(h(), 1024, &temp));
    // The size is set by hand before the import instead of relying on ZQ_GenerateTempRSA to fill
    // it in.
    temp.bits = 1024;
    ASSERT_EQ(0, ZQ_ImportRsaKey(h(), 1, temp));
    Bytes rsaSig(128);
    ASSERT_EQ(0, ZQ_PrivateRsaSign(h(), 1, data.data(), 100, rsaSig.data(), &n));

    const std::vector<std::string> logged = token().Commands();
    // Has to be an ASSERT: the loop runs over logged and indexes recorder.commands with the same
    // i, which would go out of range if that list were shorter.
    ASSERT_EQ(recorder.commands.size(), logged.size());
    for (size_t i = 0; i < logged.size(); ++i) {
        EXPECT_TRUE(Skf2SameCommand(logged[i], recorder.commands[i]))
            << i << ": " << logged[i] << " sent " << recorder.commands[i];
    }
}

// Each TEST_P runs once for each name, and the name reaches the token through GetParam() in SetUp.
// A further variant also needs its product id in OpensByItsSerialText.
INSTANTIATE_TEST_SUITE_P(Variants, Skf2CardSim, ::testing::Values("bulk", "hid"));

}  // namespace
