#pragma once
// One virtual token for the whole program, provisioned as a user gets it (application "APP",
// containers "rsa-1" with RSA-2048 and "sm2-2" with SM2 pairs and certificates), and the token
// library loaded once. Tests leave the token as they found it.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KvSimDaemonProcess.h"
#include "SkfLib.h"

namespace KvSkfClientTest {

using Bytes = std::vector<uint8_t>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

constexpr const char* kApp = "APP";
constexpr const char* kUserPin = "11223344";
constexpr const char* kAdminPin = "12345678";
constexpr const char* kRsaContainer = "rsa-1";
constexpr const char* kSm2Container = "sm2-2";

class CSkfClientTest : public ::testing::Test {
public:
    static SkfLib& Skf() { return *lib_; }
    static void StartOnce();
    static void StopAll();

protected:
    void SetUp() override;
    void TearDown() override;

    static KvSim::CKvSimDaemonProcess& Daemon() { return *daemon_; }

    // The first device's name, and a handle on it (closed at tear-down).
    std::string FirstDevice();
    DEVHANDLE Connect();
    HAPPLICATION OpenApp(DEVHANDLE dev);
    // The application with the user logged in.
    HAPPLICATION Login(DEVHANDLE dev);
    HCONTAINER OpenContainer(HAPPLICATION app, const char* name);

    // The certificate a container keeps for a key (signing or exchange) and its public key.
    Bytes Certificate(HCONTAINER container, bool sign);
    PKey CertificateKey(HCONTAINER container, bool sign);

private:
    static KvSim::CKvSimDaemonProcess* daemon_;
    static SkfLib* lib_;
    std::vector<DEVHANDLE> devices_;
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
