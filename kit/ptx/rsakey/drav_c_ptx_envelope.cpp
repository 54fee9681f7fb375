#include "ptx/rsakey/drav_ptx_rsa.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "envelope/codec/envelope_owners.h"
#include "envelope/codec/pkcs7_enveloper.h"
#include "gmt0016/gmt0016.h"
#include "ptx/client/drav_c_ptx_ctx.h"
#include "ptx/client/drav_ptx.h"
#include "sm2cipher/sm2cipher_asn.h"
#include "softkey/drav_c_fkey.h"
#include "util/drav_c_sm4.h"

namespace {

constexpr uint32_t kSm4 = 0x401;
constexpr uint32_t kWrappedRsaKey = 256;  // the PKCS#1 block of a 2,048-bit software RSA key
constexpr uint32_t kEnvelopeKeyMax = 1024;
constexpr uint32_t kKeyCipherMax = 132;
constexpr size_t kCoordinate = 32;
constexpr size_t kBlobField = 64;
constexpr uint32_t kSm2Bits = 256;

// An ECPrivateKey (RFC 5915) on the SM2 curve with the private key at byte 7 and the public
// point's X at 57 and Y at 89: SEQUENCE { 1, OCTET STRING d, [0] 1.2.156.10197.1.301,
// [1] BIT STRING 04 || X || Y }.
constexpr unsigned char kEcKeyHead[] = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20};
constexpr unsigned char kEcKeyMiddle[] = {0xA0, 0x0A, 0x06, 0x08, 0x2A, 0x81, 0x1C, 0xCF, 0x55,
                                          0x01, 0x82, 0x2D, 0xA1, 0x44, 0x03, 0x42, 0x00, 0x04};
constexpr size_t kEcKeySize =
    sizeof(kEcKeyHead) + kCoordinate + sizeof(kEcKeyMiddle) + 2 * kCoordinate;
static_assert(kEcKeySize == 121, "the ECPrivateKey template");

// The RSA pair wrapped for the context's software RSA key: its DER private key.
long l_rsaKeyPair(const DRAV_PTX_CTX& context, const uint8_t* wrapped, uint32_t wrappedLen,
                  CDravWiped* privateKey) {
    if (wrappedLen <= kWrappedRsaKey) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    unsigned char* handed = nullptr;
    uint32_t handedLen = 0;
    if (_GenRSASessionKey(context.rsaPrivateKey.data(),
                          static_cast<uint32_t>(context.rsaPrivateKey.size()), wrapped,
                          kWrappedRsaKey, &handed, &handedLen) != 0) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    CDravWiped symmetric;
    const bool copied = symmetric.Assign(handed, handedLen);
    OPENSSL_clear_free(handed, handedLen);
    if (!copied || !privateKey->Allocate(wrappedLen)) {
        return DRAV_E_MEMORY;
    }
    uint32_t length = wrappedLen;
    const uint32_t rc = drav_c_utils_decrypt(
        kSm4, wrapped + kWrappedRsaKey, wrappedLen - kWrappedRsaKey, symmetric.data(),
        static_cast<uint32_t>(symmetric.size()), privateKey->data(), &length);
    if (rc != DRAV_OK) {
        return rc;
    }
    CDravWiped exact;
    if (!exact.Assign(privateKey->data(), length)) {
        return DRAV_E_MEMORY;
    }
    *privateKey = std::move(exact);
    return 0;
}

// The blob's key cipher as the DER SM2 ciphertext: X, Y (the last 32 bytes of their fields),
// HASH, the cipher length and the cipher in the compact record, then converted.
long l_keyCipher(const ECCCIPHERBLOB& blob, std::vector<uint8_t>* der) {
    std::vector<uint8_t> record(3 * kCoordinate + sizeof(uint32_t) + blob.CipherLen);
    std::memcpy(record.data(), blob.XCoordinate + kBlobField - kCoordinate, kCoordinate);
    std::memcpy(record.data() + kCoordinate, blob.YCoordinate + kBlobField - kCoordinate,
                kCoordinate);
    std::memcpy(record.data() + 2 * kCoordinate, blob.HASH, kCoordinate);
    const uint32_t length = blob.CipherLen;
    std::memcpy(record.data() + 3 * kCoordinate, &length, sizeof(length));
    std::memcpy(record.data() + 3 * kCoordinate + sizeof(length), blob.Cipher, length);
    uint32_t size = 0;
    uint32_t rc = a2d_SM2Cipher(record.data(), nullptr, &size);
    if (rc != DRAV_OK) {
        return rc;
    }
    der->resize(size);
    rc = a2d_SM2Cipher(record.data(), der->data(), &size);
    der->resize(size);
    return rc;
}

// The SM2 pair delivered to the collaborative key: its ECPrivateKey.
long l_sm2KeyPair(DRAV_PTX_CTX* context, const uint8_t* wrapped, uint32_t wrappedLen,
                  CDravWiped* privateKey) {
    constexpr size_t kCipherAt =
        offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher);
    if (wrappedLen < kCipherAt) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    ENVELOPEDKEYBLOB head;
    std::memcpy(&head, wrapped, kCipherAt);
    const uint32_t cipherLen = head.ECCCipherBlob.CipherLen;
    if (head.ulBits != kSm2Bits || cipherLen == 0 || cipherLen > kKeyCipherMax ||
        cipherLen > wrappedLen - kCipherAt) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    std::vector<uint8_t> blob(offsetof(ECCCIPHERBLOB, Cipher) + cipherLen);
    std::memcpy(blob.data(), wrapped + offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob), blob.size());
    std::vector<uint8_t> der;
    long rc = l_keyCipher(*reinterpret_cast<const ECCCIPHERBLOB*>(blob.data()), &der);
    if (rc != 0) {
        return rc;
    }
    CDravWiped symmetric;
    if (!symmetric.Allocate(der.size())) {
        return DRAV_E_MEMORY;
    }
    uint32_t symmetricLen = static_cast<uint32_t>(symmetric.size());
    rc = DRAV_C_PTX_SM2Decrypt(context, der.data(), static_cast<uint32_t>(der.size()),
                               symmetric.data(), &symmetricLen);
    if (rc != 0) {
        return rc;
    }
    CDravWiped d;
    uint32_t dLen = kCoordinate;
    if (!d.Allocate(kCoordinate)) {
        return DRAV_E_MEMORY;
    }
    rc = drav_c_utils_decryptNoPading(kSm4, head.cbEncryptedPriKey + kBlobField - kCoordinate,
                                      kCoordinate, symmetric.data(), symmetricLen, d.data(), &dLen);
    if (rc != 0) {
        return rc;
    }
    if (!privateKey->Allocate(kEcKeySize)) {
        return DRAV_E_MEMORY;
    }
    uint8_t* p = privateKey->data();
    p = static_cast<uint8_t*>(std::memcpy(p, kEcKeyHead, sizeof(kEcKeyHead))) + sizeof(kEcKeyHead);
    p = static_cast<uint8_t*>(std::memcpy(p, d.data(), kCoordinate)) + kCoordinate;
    p = static_cast<uint8_t*>(std::memcpy(p, kEcKeyMiddle, sizeof(kEcKeyMiddle))) +
        sizeof(kEcKeyMiddle);
    p = static_cast<uint8_t*>(
            std::memcpy(p, head.PubKey.XCoordinate + kBlobField - kCoordinate, kCoordinate)) +
        kCoordinate;
    std::memcpy(p, head.PubKey.YCoordinate + kBlobField - kCoordinate, kCoordinate);
    return 0;
}

// The envelope's session key decrypted with the private key (an EC key on the SM2 curve
// decrypts by SM2, an RSA key by PKCS#1 v1.5).
long l_sessionKey(const CDravWiped& privateKey, const uint8_t* encryptedKey, uint32_t keyLen,
                  CDravWiped* sessionKey) {
    const unsigned char* p = privateKey.data();
    const DravPkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(privateKey.size())));
    const DravPkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    size_t length = 0;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, encryptedKey, keyLen) != 1 ||
        !sessionKey->Allocate(length) ||
        EVP_PKEY_decrypt(ctx.get(), sessionKey->data(), &length, encryptedKey, keyLen) != 1) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    CDravWiped exact;
    if (!exact.Assign(sessionKey->data(), length)) {
        return DRAV_E_MEMORY;
    }
    *sessionKey = std::move(exact);
    return 0;
}

long l_open(bool pkcs7, const uint8_t* envelope, uint32_t envelopeLen, const CDravWiped& privateKey,
            uint8_t* out, uint32_t* outLen) {
    std::vector<uint8_t> encryptedKey(kEnvelopeKeyMax);
    uint32_t keyLen = kEnvelopeKeyMax;
    std::vector<uint8_t> content(envelopeLen);
    uint32_t contentLen = envelopeLen;
    long rc = pkcs7 ? l_decodePKCS7Enveloper(envelope, envelopeLen, encryptedKey.data(), &keyLen,
                                             content.data(), &contentLen)
                    : l_decodeSM2Enveloper(envelope, envelopeLen, encryptedKey.data(), &keyLen,
                                           content.data(), &contentLen, nullptr);
    if (rc != 0) {
        return rc;
    }
    CDravWiped sessionKey;
    rc = l_sessionKey(privateKey, encryptedKey.data(), keyLen, &sessionKey);
    if (rc != 0) {
        return rc;
    }
    return drav_c_utils_decrypt(kSm4, content.data(), contentLen, sessionKey.data(),
                                static_cast<uint32_t>(sessionKey.size()), out, outLen);
}

long l_decode(DRAV_PTX_CTX* context, const uint8_t* wrapped, uint32_t wrappedLen,
              const uint8_t* envelope, uint32_t envelopeLen, uint8_t* out, uint32_t* outLen) {
    const bool pkcs7 = l_isPKCS7Enveloper(envelope, envelopeLen) == 1;
    if (pkcs7 ? context->rsaPrivateKey.size() == 0 : !context->HasShares()) {
        return DRAV_MISSING;
    }
    CDravWiped privateKey;
    const long rc = pkcs7 ? l_rsaKeyPair(*context, wrapped, wrappedLen, &privateKey)
                          : l_sm2KeyPair(context, wrapped, wrappedLen, &privateKey);
    return rc != 0 ? rc : l_open(pkcs7, envelope, envelopeLen, privateKey, out, outLen);
}

}  // namespace

long DRAV_C_PTX_DecodeEnveloper(DRAV_PTX_CTX* context, const uint8_t* wrappedKeyPair,
                                uint32_t wrappedKeyPairLen, const uint8_t* envelope,
                                uint32_t envelopeLen, uint8_t* out, uint32_t* outLen) {
    if (context == nullptr) {
        return DRAV_E_PTX_CONTEXT;
    }
    if (wrappedKeyPair == nullptr || envelope == nullptr || envelopeLen == 0 || out == nullptr ||
        outLen == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_decode(context, wrappedKeyPair, wrappedKeyPairLen, envelope, envelopeLen, out,
                        outLen);
    });
}
