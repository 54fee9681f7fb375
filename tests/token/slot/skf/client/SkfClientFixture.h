#pragma once
// A GM/T 0016 application's cases, run against one SKF library of the system per run (the
// environment variable KV_SKF_CLIENT_TARGET names it): the token library on a first-family
// token, or the second driver on a second-family token over either of its transports. One
// virtual token for the whole program, provisioned as a user gets it (application "APP",
// containers "rsa-1" with RSA-2048 and "sm2-2" with SM2 pairs and certificates), and the
// library loaded once. Tests leave the token as they found it. Where the libraries differ
// (what one of them lacks, or answers otherwise), the case says so through Per().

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

// What the library under test answers where the two differ: the token library's answer
// first, the second driver's second.
template <typename T>
T Per(T tokenLibrary, T secondDriver) {
    return Target().secondDriver ? secondDriver : tokenLibrary;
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
