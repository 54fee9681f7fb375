#pragma once
// A GM/T 0016 application's cases, run against one SKF library of the system per run (the
// environment variable KV_SKF_CLIENT_TARGET names it): the token library on a first-family
// token, or the second driver on a second-family token over either of its transports. One
// virtual token for the whole program, provisioned as a user gets it (application "APP",
// containers "rsa-1" with RSA-2048 and "sm2-2" with SM2 pairs and certificates), and the
// library loaded once. Tests leave the token as they found it. Where the libraries differ
// (what one of them lacks, or answers otherwise), the case takes the answer from the library's
// traits (SkfLibraryTraits), the one place that says how they differ and why.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvSimDaemonProcess.h"
#include "SkfLib.h"

namespace KvSkfClientTest {

using Bytes = std::vector<uint8_t>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

constexpr const char* kApp = "APP";
// The application where tests make containers of their own: the second family's applications
// hold two containers, so its token carries a second application for them.
constexpr const char* kWorkApp = "WORK";
constexpr const char* kUserPin = "11223344";
constexpr const char* kAdminPin = "12345678";
constexpr const char* kRsaContainer = "rsa-1";
constexpr const char* kSm2Container = "sm2-2";

// The device key of the simulated tokens, and the proof an application hands to SKF_DevAuth
// for a challenge: the challenge and eight zeros enciphered with it (SM4 ECB).
extern const uint8_t kDeviceKey[16];
Bytes Sm4Ecb(const uint8_t* key, const Bytes& data);

// The library under test and the tokens it reaches.
struct SkfClientTarget {
    const char* name;  // "token", "skf2-bulk" or "skf2-hid"
    const char* library;
    const char* tokenOptions;  // plug options that make a token of the library's family
    bool secondDriver;
};
const SkfClientTarget& Target();

// What the library under test answers where the two libraries differ. The values of each
// library, with the reasons, are in SkfClientFixture.cpp.
struct SkfLibraryTraits {
    // Devices.
    size_t deviceNameLength;
    const char* deviceNamePrefix;
    bool namesAreSerialTexts;  // a device name is an eight-digit serial text
    ULONG shortNameList;       // SKF_EnumDev with a list buffer too short
    bool fixedListSizeKept;    // ... that leaves the size of bPresent FALSE's list as given
    ULONG shortEventName;      // SKF_WaitForDevEvent with a name buffer too short
    bool eventNameLengthTold;  // ... that writes the length a name needs
    ULONG eventNameLength;     // the length an event's name comes with
    bool eventsReadTheTokens;  // a wait reads the tokens present when it begins
    BYTE versionMajor;         // DEVINFO's Version
    ULONG asymmetricCaps;      // bits DEVINFO's asymmetric capability holds
    bool asymmetricCapsOnly;   // ... and no others
    ULONG randomOfNoBytes;     // SKF_GenRandom of 0 bytes
    ULONG devAuthKeyTooLong;   // SKF_ChangeDevAuthKey with 17 bytes
    bool changesDevAuthKey;    // SKF_ChangeDevAuthKey loads a new key
    bool rawCommands;          // SKF_LockDev, SKF_UnlockDev, SKF_Transmit
    // Handles and logins.
    bool handlesLiveUntilClosed;     // handles outlive their device handle and object
    bool devAuthEndsWithLastDevice;  // when no user is logged in
    const char* workApp;             // where tests make containers of their own
    // PINs and files.
    ULONG unknownPinType;  // SKF_VerifyPIN with type 2
    size_t pinLengthMin;   // the PIN lengths the library takes to the token
    size_t pinLengthMax;
    BOOL pinDefaultUntilChanged;
    ULONG unblockWithWrongAdminPin;
    ULONG readBeyondData;  // SKF_ReadFile at an offset past the data
    ULONG writePastFileEnd;
    bool readsEndWithDataWritten;  // not with the file's size
    // Keys.
    ULONG rsaSignTooLong;                // a raw block longer than the modulus less 11
    ULONG eccSignShortDigest;            // a digest of 31 bytes
    ULONG eccDecryptOtherUsage;          // SKF_ECCDecrypt with key usage 3
    ULONG rsaDecryptOtherUsage;          // SKF_RSADecrypt with key usage '0'
    ULONG rsaDecryptShortInput;          // ... with 100 bytes
    ULONG eccPairOtherAlgorithm;         // SKF_GenECCKeyPair with SGD_SM2_3
    ULONG rsaPairOddBits;                // SKF_GenRSAKeyPair with 1536 bits
    bool rsaSigningPairByStandardCalls;  // not through the key-spec extensions
    ULONG envelopeLongerKey;             // SKF_ImportECCKeyPair with ulBits 512
    bool rsaEnvelopeHoldsDer;            // SKF_ImportRSAKeyPair's private key: DER, padded
    bool eitherSm2_1Number;              // SGD_SM2_1 as 0x00020100 and 0x00020200
    bool longSignerIds;                  // SM2 signer IDs beyond 32 bytes
    ULONG extEccVerifyWrong;             // SKF_ExtECCVerify of a wrong signature
    ULONG extEccSignOtherLength;         // SKF_ExtECCSign of 20 bytes
    ULONG extEccDecryptShortBuffer;
    bool extRsaIsPkcs1;             // not raw modular operations
    const char* verifyFailureLine;  // what a failed verification writes to stderr
    // Ciphers.
    bool plainKeysOnTheHost;   // SKF_SetSymmKey keys of any algorithm, on the host
    ULONG unknownPaddingType;  // SKF_EncryptInit with padding type 2
    bool computesMacs;
    BOOL agreementWithSigningKey;  // the pair SM2 key agreement takes
    ULONG agreementIdTooLong;      // the shortest ID refused
    int churnRounds;               // rounds of the handle churn across threads
};
const SkfLibraryTraits& Traits();

// What a call answers on a handle whose device handle, or whose object, has gone.
inline ULONG OrphanedHandle() {
    return Traits().handlesLiveUntilClosed ? SAR_OK : SAR_INVALIDHANDLEERR;
}

class CSkfClientTest : public ::testing::Test {
public:
    static SkfLib& Skf() { return *lib_; }
    static void StartOnce();
    static void StopAll();

protected:
    void SetUp() override;
    void TearDown() override;

    static KvSim::CKvSimDaemonProcess& Daemon() { return *daemon_; }

    // The first device's name, and a handle on it. Handles of the helpers are closed at
    // tear-down.
    std::string FirstDevice();
    DEVHANDLE Connect();
    // Device authentication with the token's key (what creating applications needs).
    void DevAuth(DEVHANDLE dev, const uint8_t* key = kDeviceKey);
    HAPPLICATION OpenApp(DEVHANDLE dev, const char* name = kApp);
    // The application with the user logged in.
    HAPPLICATION Login(DEVHANDLE dev, const char* name = kApp);
    // The application for containers of the tests' own, with the user logged in.
    HAPPLICATION WorkLogin(DEVHANDLE dev);
    HCONTAINER OpenContainer(HAPPLICATION app, const char* name);
    HCONTAINER CreateContainer(HAPPLICATION app, const char* name);

    // The certificate a container keeps for a key (signing or exchange) and its public key.
    Bytes Certificate(HCONTAINER container, bool sign);
    PKey CertificateKey(HCONTAINER container, bool sign);

private:
    static KvSim::CKvSimDaemonProcess* daemon_;
    static SkfLib* lib_;
    std::vector<DEVHANDLE> devices_;
    // Application and container handles of the helpers, in the order they were opened. The
    // second driver's handles live until they are closed, whatever becomes of the device
    // handle; closing one twice is refused by both libraries, so tests may close them too.
    std::vector<std::pair<HANDLE, bool>> opened_;  // handle, is a container
};

// OpenSSL's side.
PKey PublicFromEccBlob(const ECCPUBLICKEYBLOB& blob);
PKey PublicFromRsaBlob(const RSAPUBLICKEYBLOB& blob);
Bytes Sha256(const Bytes& data);
// SM3 over Z (OpenSSL's, with the ID) and the message.
Bytes Sm3WithId(EVP_PKEY* key, const std::string& id, const Bytes& message);
// An SM2 signature r || s (32 bytes each) checked with OpenSSL over a precomputed digest.
bool Sm2VerifyDigest(EVP_PKEY* key, const Bytes& digest, const uint8_t* r, const uint8_t* s);
bool RsaVerifySha256(EVP_PKEY* key, const Bytes& message, const Bytes& signature);
// OpenSSL's SM2 and RSA (PKCS#1 v1.5) encryption to a public key.
Bytes Sm2EncryptToBlob(EVP_PKEY* key, const Bytes& plain);
Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& plain);
// OpenSSL's SM2 decryption of an ECCCIPHERBLOB (header and cipher in one buffer).
Bytes Sm2DecryptBlob(EVP_PKEY* key, const Bytes& blob);
Bytes Random(size_t n);

}  // namespace KvSkfClientTest
