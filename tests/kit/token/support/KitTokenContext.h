#pragma once
// The virtual token for the context tests: one daemon and token for the whole executable, the
// kit configured with the token library, a context on the token, the kit's areas created with
// known PINs, and OpenSSL keys made from what the token hands out.

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "KitTestCa.h"
#include "KitVirtualToken.h"
#include "device/vlto_gm_skf.h"

namespace KitTest {

constexpr const char* kAdminPin = "12345678";
constexpr const char* kUserPin = "11223344";
constexpr const char* kDeviceKey = "1234567812345678";

using Bytes = std::vector<unsigned char>;

// The token plugged at "1-2" for the whole test executable.
CKitVirtualToken& Token();
std::string TokenKeySn();

// A context on the token; the areas of the kit are recreated by Fresh().
class CTokenContext {
public:
    CTokenContext();
    ~CTokenContext() { GM_SKF_CTX_Finalize(ctx); }
    CTokenContext(const CTokenContext&) = delete;
    CTokenContext& operator=(const CTokenContext&) = delete;

    // Device authentication, then every area of the kit created anew (empty).
    void Fresh();
    // Opens the usage's area and verifies the user PIN.
    void Open(uint32_t usage);
    void Close() { GM_SKF_CTX_CloseSession(ctx); }

    GM_SKF_CTX* ctx = nullptr;
    long rc = 0;
};

const unsigned char* Text(const char* text);
Bytes BytesOf(const std::string& text);

// OpenSSL keys of what the kit hands out: a DER SubjectPublicKeyInfo, a 65-byte SM2 point.
Pkey PublicKeyFromSpki(const Bytes& der);
Pkey Sm2PublicKey(const Bytes& point);
// Whether OpenSSL verifies an RSA PKCS#1 SHA-256 signature, and an SM2 signature (r || s) with
// the default ID, of the message.
bool RsaVerifies(EVP_PKEY* key, const Bytes& message, const Bytes& signature);
bool Sm2Verifies(EVP_PKEY* key, const Bytes& message, const Bytes& rs);
// OpenSSL's RSA PKCS#1 v1.5 and SM2 (DER) encryptions.
Bytes RsaEncrypt(EVP_PKEY* key, const Bytes& plain);
Bytes Sm2Encrypt(EVP_PKEY* key, const Bytes& plain);
// OpenSSL's SM2 encryption as a GM/T 0016 cipher blob (coordinates right-aligned in 64 bytes).
Bytes Sm2CipherBlob(EVP_PKEY* key, const Bytes& plain);
// A GM/T 0016 enveloped key blob (388 bytes) of a new SM2 key pair: its private key under an SM4
// session key, the session key encrypted to `wrapper`.
Bytes Sm2EnvelopedKeyPair(EVP_PKEY* wrapper, Pkey* pair);
// A self-signed DER certificate of a new key.
Bytes SelfSignedCertificate();
// SM4-ECB of OpenSSL with PKCS#5 padding.
Bytes Sm4Encrypt(const Bytes& key, const Bytes& plain);

}  // namespace KitTest
