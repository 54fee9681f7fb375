// Software RSA: the DigestInfo a signature covers, PKCS#1 v1.5 signatures and decryption, and
// the public half of a private key.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>

#include "base/drav_c_barrier.h"
#include "base/drav_c_wiped.h"
#include "digest/drav_c_digest.h"
#include "softkey/drav_c_fkey.h"
#include "softkey/drav_c_fkey_key.h"

namespace {

constexpr uint32_t kRsaBlobAlgId = 0x00010000;

FkeyPkey l_rsaKey(const unsigned char* pri, uint32_t priLen) {
    FkeyPkey key = drav_c_fkey_readPrivateKey(pri, priLen);
    // A key that decodes but is not RSA, such as an SM2 key, becomes null too, so callers need a
    // single test.
    return key && EVP_PKEY_is_a(key.get(), "RSA") == 1 ? std::move(key) : nullptr;
}

// A PKCS#1 v1.5 context of the key for signing (type 1 padding over the bytes as given) or
// decryption (type 2).
FkeyPkeyCtx l_pkcs1(EVP_PKEY* key, bool sign) {
    FkeyPkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
    // No digest is set on the context, so signing pads the input as it stands; the caller must
    // already have wrapped the hash in a DigestInfo.
    if (!ctx || (sign ? EVP_PKEY_sign_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
        return nullptr;
    }
    return ctx;
}

long l_sign(const unsigned char* pri, uint32_t priLen, const unsigned char* in, uint32_t inLen,
            unsigned char* sig, uint32_t* sigLen) {
    const FkeyPkey key = l_rsaKey(pri, priLen);
    const FkeyPkeyCtx ctx = key ? l_pkcs1(key.get(), true) : nullptr;
    size_t length = 0;
    // The first call asks for the size, 256 bytes for a 2048-bit key. *sigLen must hold the
    // capacity of sig on entry, and a smaller one is refused before anything is written.
    if (!ctx || EVP_PKEY_sign(ctx.get(), nullptr, &length, in, inLen) != 1 || length > *sigLen) {
        return -1;
    }
    if (EVP_PKEY_sign(ctx.get(), sig, &length, in, inLen) != 1) {
        return -1;
    }
    *sigLen = static_cast<uint32_t>(length);
    return 0;
}

long l_decrypt(const unsigned char* pri, uint32_t priLen, const unsigned char* cipher,
               uint32_t cipherLen, unsigned char** plain, uint32_t* plainLen) {
    const FkeyPkey key = l_rsaKey(pri, priLen);
    const FkeyPkeyCtx ctx = key ? l_pkcs1(key.get(), false) : nullptr;
    size_t length = 0;
    CDravWiped out;
    // The size query gives an upper bound, since the padding is removed only by the real
    // decryption. With a 2048-bit key and a 16-byte session key, length can go from 256 to 16,
    // which is why the plaintext is first decrypted into a temporary buffer and then copied at its
    // true size.
    if (!ctx || EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher, cipherLen) != 1 ||
        !out.Allocate(length) ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &length, cipher, cipherLen) != 1) {
        return FKEY_E_FAILED;
    }
    // OPENSSL_malloc gives null for a size of zero, which would look like a failure, so an empty
    // plaintext gets a one-byte buffer and the length 0.
    unsigned char* handed = static_cast<unsigned char*>(OPENSSL_malloc(length > 0 ? length : 1));
    if (handed == nullptr) {
        return FKEY_E_FAILED;
    }
    std::memcpy(handed, out.data(), length);
    *plain = handed;
    *plainLen = static_cast<uint32_t>(length);
    return 0;
}

// The modulus and exponent of the key, big-endian, from the start of the blob's fields.
bool l_fillBlob(EVP_PKEY* key, RSAPUBLICKEYBLOB* blob) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    RSAPUBLICKEYBLOB filled = {};
    // If the exponent cannot be read, n is already allocated. Both numbers are therefore freed at
    // the end on either outcome, and BN_free ignores null.
    const bool read = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
                      EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) == 1;
    // BN_bn2bin has no limit of its own, so the sizes are checked before it writes: at most 256
    // bytes of modulus (2,048 bits) and 4 of exponent.
    const bool ok = read && BN_num_bytes(n) <= static_cast<int>(sizeof(filled.Modulus)) &&
                    BN_num_bytes(e) <= static_cast<int>(sizeof(filled.PublicExponent));
    if (ok) {
        filled.AlgID = kRsaBlobAlgId;
        filled.BitLen = static_cast<uint32_t>(BN_num_bits(n));
        // Without padding, a shorter value starts at the field's first byte and zeros follow:
        // 65537 is stored as 01 00 01 00, and a 1024-bit modulus fills the first 128 bytes. A
        // reader needs BitLen to know where the modulus ends.
        BN_bn2bin(n, filled.Modulus);
        BN_bn2bin(e, filled.PublicExponent);
        *blob = filled;
    }
    BN_free(n);
    BN_free(e);
    return ok;
}

}  // namespace

long _DataOnPretreatment(const unsigned char* data, uint32_t len, unsigned char* out,
                         uint32_t* outLen, uint32_t keyType, uint32_t alg) {
    if (keyType != FKEY_KEY_RSA) {
        return FKEY_E_NOT_RSA;
    }
    if (out == nullptr || outLen == nullptr) {
        return FKEY_E_FAILED;
    }
    // Digest and DigestInfo are both made in this local buffer, so out stays untouched if either
    // step fails.
    unsigned char prepared[FKEY_PREPARED_BUFFER];
    uint32_t digestLen = sizeof(prepared);
    uint32_t nid = 0;
    // The upper half of alg is dropped: 0x00010004 selects the same digest as 0x0004. digestLen
    // goes in as the room available and comes back as the digest's length.
    const uint32_t rc = drav_c_utils_digest(static_cast<int32_t>(alg & 0xFFFF), data, len, prepared,
                                            &digestLen, &nid);
    if (rc != 0) {
        return rc;
    }
    uint64_t infoLen = 0;
    // The DigestInfo replaces the digest in the same buffer. For SHA-256, 32 bytes go in and 51
    // come out.
    if (drav_c_utils_RSAsignpad(prepared, static_cast<int>(nid), digestLen, &infoLen) != 0) {
        return -1;
    }
    std::memcpy(out, prepared, infoLen);
    *outLen = static_cast<uint32_t>(infoLen);
    return 0;
}

long l_doRSASignHash(const unsigned char* pri, uint32_t priLen, const unsigned char* in,
                     uint32_t inLen, unsigned char* sig, uint32_t* sigLen) {
    if (in == nullptr || sig == nullptr || sigLen == nullptr) {
        return -1;
    }
    return drav_c_barrier<long>(-1, [&] { return l_sign(pri, priLen, in, inLen, sig, sigLen); });
}

long l_exportRSAPublicKeyFromExternalKeyOutASN1(const unsigned char* pri, uint32_t priLen,
                                                unsigned char* out, uint32_t* outLen) {
    const FkeyPkey key = l_rsaKey(pri, priLen);
    if (!key || out == nullptr || outLen == nullptr) {
        return FKEY_E_FAILED;
    }
    const int length = i2d_PUBKEY(key.get(), nullptr);
    // *outLen is read as the capacity of out, so the caller must set it before the call.
    if (length <= 0 || static_cast<uint32_t>(length) > *outLen) {
        return FKEY_E_FAILED;
    }
    // i2d advances the pointer it is given, so it gets a copy.
    unsigned char* p = out;
    i2d_PUBKEY(key.get(), &p);
    *outLen = static_cast<uint32_t>(length);
    return 0;
}

long l_exportRSAPublicKeyFromExternalKey(const unsigned char* pri, uint32_t priLen,
                                         RSAPUBLICKEYBLOB* blob, uint32_t* len) {
    const FkeyPkey key = l_rsaKey(pri, priLen);
    // l_fillBlob comes last in the chain because it writes through blob, which must have passed
    // its null test.
    if (!key || blob == nullptr || len == nullptr || !l_fillBlob(key.get(), blob)) {
        return FKEY_E_FAILED;
    }
    *len = sizeof(RSAPUBLICKEYBLOB);
    return 0;
}

long _GenRSASessionKey(const unsigned char* pri, uint32_t priLen, const unsigned char* cipher,
                       uint32_t cipherLen, unsigned char** plain, uint32_t* plainLen) {
    if (cipher == nullptr || plain == nullptr || plainLen == nullptr) {
        return FKEY_E_FAILED;
    }
    return drav_c_barrier<long>(
        FKEY_E_FAILED, [&] { return l_decrypt(pri, priLen, cipher, cipherLen, plain, plainLen); });
}
