// Key pairs made in software, handed to the caller in DER or in GM/T 0016 blobs.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstring>

#include "base/drav_c_barrier.h"
#include "softkey/drav_c_fkey.h"
#include "softkey/drav_c_fkey_key.h"

namespace {

constexpr size_t kSm2Point = 65;
constexpr size_t kSm2Scalar = 32;
constexpr uint32_t kSm2Bits = 256;
// A 32-byte value in a 64-byte field starts at offset 64 - 32 = 32, with zeros before it.
constexpr size_t kBlobField = 64;

// Both halves of a new key into new buffers; nothing is handed out unless both encode.
long l_handOut(EVP_PKEY* key, int (*encodePublic)(const EVP_PKEY*, unsigned char**),
               unsigned char** pub, uint32_t* pubLen, unsigned char** pri, uint32_t* priLen) {
    unsigned char* publicDer = nullptr;
    unsigned char* privateDer = nullptr;
    uint32_t publicLen = 0;
    uint32_t privateLen = 0;
    if (!drav_c_fkey_encode(encodePublic, key, &publicDer, &publicLen)) {
        return FKEY_E_FAILED;
    }
    // i2d_PrivateKey picks the form by key type: RSAPrivateKey for RSA, ECPrivateKey for SM2. If
    // it fails, the public encoding already made has no owner yet and has to be freed here.
    if (!drav_c_fkey_encode(i2d_PrivateKey, key, &privateDer, &privateLen)) {
        OPENSSL_free(publicDer);
        return FKEY_E_FAILED;
    }
    *pub = publicDer;
    *pubLen = publicLen;
    *pri = privateDer;
    *priLen = privateLen;
    return 0;
}

bool l_outputsOk(const void* pub, const void* pubLen, const void* pri, const void* priLen) {
    return pub != nullptr && pubLen != nullptr && pri != nullptr && priLen != nullptr;
}

// The 65-byte point of an SM2 key as i2d writes it.
int l_encodePoint(const EVP_PKEY* key, unsigned char** out) {
    // For an EC-type key i2d_PublicKey writes the bare point octets with no DER wrapping, whereas
    // for RSA the same call gives an RSAPublicKey.
    return i2d_PublicKey(key, out);
}

// X, Y and the scalar of a new SM2 key, right-aligned in the blobs' fields.
bool l_fillBlobs(EVP_PKEY* key, ECCPUBLICKEYBLOB* pub, FKEY_ECCPRIVATEKEYBLOB* pri) {
    unsigned char point[kSm2Point];
    size_t pointLen = 0;
    BIGNUM* raw = nullptr;
    // The exact length matters because the copies below assume 04, X and Y at fixed places; a
    // compressed point would have 33 bytes. raw starts as null so that OpenSSL allocates the
    // number, which then belongs to this function.
    if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof(point),
                                        &pointLen) != 1 ||
        pointLen != kSm2Point || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) != 1) {
        return false;
    }
    const DravOssl<BIGNUM, BN_clear_free> scalar(raw);
    // The secret is assembled in a local, so a failed conversion leaves the caller's blob as it
    // was.
    FKEY_ECCPRIVATEKEYBLOB secret = {};
    // Padding to 32 bytes keeps a short scalar aligned: one with 31 significant bytes gets a 00 at
    // offset 32 of the field.
    if (BN_bn2binpad(scalar.get(), secret.PrivateKey + kBlobField - kSm2Scalar, kSm2Scalar) !=
        static_cast<int>(kSm2Scalar)) {
        return false;
    }
    secret.BitLen = kSm2Bits;
    *pri = secret;
    // A plain memset on a local about to go out of use may be optimised away; OPENSSL_cleanse is
    // not.
    OPENSSL_cleanse(&secret, sizeof(secret));
    std::memset(pub, 0, sizeof(*pub));
    pub->BitLen = kSm2Bits;
    // point + 1 skips the 04 byte: X is point[1..32] and Y is point[33..64], and each lands in
    // bytes 32 to 63 of its field.
    std::memcpy(pub->XCoordinate + kBlobField - kSm2Scalar, point + 1, kSm2Scalar);
    std::memcpy(pub->YCoordinate + kBlobField - kSm2Scalar, point + 1 + kSm2Scalar, kSm2Scalar);
    return true;
}

}  // namespace

FkeyPkey drav_c_fkey_readPrivateKey(const unsigned char* der, uint32_t length) {
    if (der == nullptr || length == 0) {
        return nullptr;
    }
    return CDravParsedCache::Process().PrivateKey(der, length);
}

long _GenRSAKeyPair(uint32_t, uint32_t bits, unsigned char** pub, uint32_t* pubLen,
                    unsigned char** pri, uint32_t* priLen) {
    if (!l_outputsOk(pub, pubLen, pri, priLen)) {
        return FKEY_E_FAILED;
    }
    return drav_c_barrier<long>(FKEY_E_FAILED, [&] {
        // The bit count travels as a variadic argument that OpenSSL reads as a size_t, so the cast
        // is needed: a 32-bit value would be read with the wrong width.
        const FkeyPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
        return key ? l_handOut(key.get(), i2d_PublicKey, pub, pubLen, pri, priLen)
                   : static_cast<long>(FKEY_E_FAILED);
    });
}

long _GenECCKeyPair(uint32_t, uint32_t, unsigned char** pub, uint32_t* pubLen, unsigned char** pri,
                    uint32_t* priLen) {
    if (!l_outputsOk(pub, pubLen, pri, priLen)) {
        return FKEY_E_FAILED;
    }
    return drav_c_barrier<long>(FKEY_E_FAILED, [&] {
        const FkeyPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        return key ? l_handOut(key.get(), l_encodePoint, pub, pubLen, pri, priLen)
                   : static_cast<long>(FKEY_E_FAILED);
    });
}

long _GenECCKeyParforGM(uint32_t, uint32_t, ECCPUBLICKEYBLOB* pub, uint32_t* pubLen,
                        FKEY_ECCPRIVATEKEYBLOB* pri, uint32_t* priLen) {
    if (!l_outputsOk(pub, pubLen, pri, priLen)) {
        return FKEY_E_FAILED;
    }
    return drav_c_barrier<long>(FKEY_E_FAILED, [&] {
        const FkeyPkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
        // The two lengths are set after the blobs are filled, so a failure leaves them alone. They
        // come to 4 + 64 + 64 = 132 and 4 + 64 = 68.
        if (!key || !l_fillBlobs(key.get(), pub, pri)) {
            // The cast keeps both returns of the lambda at type long; its return type is deduced,
            // and differing types would not compile.
            return static_cast<long>(FKEY_E_FAILED);
        }
        *pubLen = sizeof(ECCPUBLICKEYBLOB);
        *priLen = sizeof(FKEY_ECCPRIVATEKEYBLOB);
        return 0L;
    });
}
