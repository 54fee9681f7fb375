#pragma once
// The road a signing application takes through a PKCS#11 module, one step per function so that
// callers can time or interrupt it: the first slot with a token, a user session, a key found by
// class and CKA_ID, a signature, and OpenSSL's check of it against the certificate the token
// keeps for that key. Every step answers the module's CK_RV.

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "P11Module.h"

namespace KvP11Road {

using Bytes = std::vector<uint8_t>;
using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

constexpr const char* kUserPin = "user1234";  // the virtual token's default
// The provisioned containers' signing keys (vtokenctl keys=rsa,sm2): CKA_ID "<container>#1".
constexpr const char* kRsaSignId = "rsa-1#1";
constexpr const char* kSm2SignId = "sm2-2#1";
// The SM2 signature with SM3 over Z and the message: the provider's default vendor number.
constexpr CK_MECHANISM_TYPE kSm3WithSm2 = 0x10004;

// C_Initialize with the application's usual arguments (the module may use OS locking).
CK_RV Initialize(CK_FUNCTION_LIST* f);
// The first slot that holds a token.
CK_RV FirstTokenSlot(CK_FUNCTION_LIST* f, CK_SLOT_ID* slot);
// A read-write session on the slot with the user logged in.
CK_RV OpenUserSession(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, CK_SESSION_HANDLE* session,
                      const char* pin = kUserPin);
// The one object of this class whose CKA_ID is `id`; CKR_GENERAL_ERROR when there is none.
CK_RV FindById(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls,
               const std::string& id, CK_OBJECT_HANDLE* object);
// An attribute's value (two calls: the length, then the bytes).
CK_RV Attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                CK_ATTRIBUTE_TYPE type, Bytes* value);
CK_RV Sign(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_MECHANISM_TYPE mechanism,
           CK_OBJECT_HANDLE key, const Bytes& data, Bytes* signature);

// The public key of a DER certificate, or null.
PKey CertificateKey(const Bytes& der);
// An RSA public key from the big-endian modulus and exponent (CKA_MODULUS,
// CKA_PUBLIC_EXPONENT), or null.
PKey RsaPublicKey(const Bytes& modulus, const Bytes& exponent);
// OpenSSL's verdict on a token signature: SHA256-RSA-PKCS, or SM3-with-SM2 with the default
// identity (r || s of 32 bytes each, or DER).
bool VerifyRsaSha256(EVP_PKEY* key, const Bytes& data, const Bytes& signature);
bool VerifySm2(EVP_PKEY* key, const Bytes& data, const Bytes& signature);

}  // namespace KvP11Road
