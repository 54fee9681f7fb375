// Software SM2: decryption of GM/T 0016 cipher blobs, signatures on a prepared digest, and the
// public point of a private key.

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/drav_c_barrier.h"
#include "base/drav_c_wiped.h"
#include "gm/sm2/sm2_ciphertext_asn1_def.h"
#include "softkey/drav_c_fkey.h"
#include "softkey/drav_c_fkey_key.h"

namespace {

// SM2 coordinates and the signature halves r and s are 32-byte numbers, while the GM/T 0016 blobs
// give each a 64-byte big-endian field. The number sits at the end of its field, so it starts at
// offset 64 - 32 = 32.
constexpr size_t kCoordinate = 32;
constexpr size_t kBlobField = 64;
constexpr size_t kDigest = 32;
constexpr size_t kCipherHead = offsetof(ECCCIPHERBLOB, Cipher);

// An unreadable key and a readable key of another type both come back as null, so callers have one
// condition to test.
FkeyPkey l_sm2Key(const unsigned char* pri, uint32_t priLen) {
    FkeyPkey key = drav_c_fkey_readPrivateKey(pri, priLen);
    return key && EVP_PKEY_is_a(key.get(), "SM2") == 1 ? std::move(key) : nullptr;
}

// The blob as the DER SM2_Ciphertext_Structure OpenSSL decrypts: its X, Y (the last 32 bytes of
// their fields), hash and CipherLen cipher bytes, which blobLen must cover.
bool l_blobToDer(const ECCCIPHERBLOB* blob, uint32_t blobLen, std::vector<uint8_t>* der) {
    // The header size is tested first: CipherLen is read only when it lies inside the blob, and
    // the subtraction cannot wrap. With 20 bytes after the header, a CipherLen of 1 to 20 passes,
    // and bytes beyond it are ignored.
    if (blobLen < kCipherHead || blob->CipherLen == 0 || blob->CipherLen > blobLen - kCipherHead) {
        return false;
    }
    // The uncompressed point form: the 0x04 marker at 0, X at 1 to 32, Y at 33 to 64.
    uint8_t c1[1 + 2 * kCoordinate];
    c1[0] = 0x04;
    std::memcpy(c1 + 1, blob->XCoordinate + kBlobField - kCoordinate, kCoordinate);
    std::memcpy(c1 + 1 + kCoordinate, blob->YCoordinate + kBlobField - kCoordinate, kCoordinate);
    return gm::sm2::EncodeCiphertext(c1, blob->HASH, blob->Cipher, blob->CipherLen, *der);
}

// On success *plain is memory from OPENSSL_malloc that the caller must release with OPENSSL_free.
// On failure neither *plain nor *plainLen is written.
long l_decryptBlob(const ECCCIPHERBLOB* blob, uint32_t blobLen, const unsigned char* pri,
                   uint32_t priLen, unsigned char** plain, uint32_t* plainLen) {
    std::vector<uint8_t> der;
    const FkeyPkey key = l_sm2Key(pri, priLen);
    if (!key || !l_blobToDer(blob, blobLen, &der)) {
        return FKEY_E_FAILED;
    }
    const FkeyPkeyCtx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    size_t length = 0;
    CDravWiped out;
    // The first decrypt call has no output buffer and yields the size to allocate, which may
    // exceed the plaintext. The second call sets length to the bytes really written, and only
    // those are copied out.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), nullptr, &length, der.data(), der.size()) != 1 ||
        !out.Allocate(length) ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &length, der.data(), der.size()) != 1) {
        return FKEY_E_FAILED;
    }
    // OPENSSL_malloc(0) returns null, which would make an empty plaintext look like a failed
    // allocation, so at least one byte is requested.
    unsigned char* handed = static_cast<unsigned char*>(OPENSSL_malloc(length > 0 ? length : 1));
    if (handed == nullptr) {
        return FKEY_E_FAILED;
    }
    std::memcpy(handed, out.data(), length);
    *plain = handed;
    if (plainLen != nullptr) {
        *plainLen = static_cast<uint32_t>(length);
    }
    return 0;
}

long l_sign(const unsigned char* pri, uint32_t priLen, const unsigned char* digest,
            ECCSIGNATUREBLOB* sig) {
    const FkeyPkey key = l_sm2Key(pri, priLen);
    // Without a key the context stays null too, so the test of ctx below covers both failures.
    const FkeyPkeyCtx ctx(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    // The provider signs the bytes it is given as e: the caller has made SM3(Z || M).
    size_t length = 0;
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
        EVP_PKEY_sign(ctx.get(), nullptr, &length, digest, kDigest) != 1) {
        return -1;
    }
    // The size from the first call is an upper bound. DER integers vary in length with their
    // leading bytes, so the parser below gets the length updated by the second call, not
    // der.size().
    std::vector<unsigned char> der(length);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &length, digest, kDigest) != 1) {
        return -1;
    }
    // d2i_ECDSA_SIG advances the pointer it is given, hence a separate variable.
    const unsigned char* p = der.data();
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
    // Zeroed so that the upper 32 bytes of the r and s fields are defined; *sig is assigned only
    // once both halves have been converted.
    ECCSIGNATUREBLOB filled = {};
    // BN_bn2binpad pads on the left, so an r of 31 significant bytes gets one zero in front; a
    // number too long for 32 bytes returns -1 and fails the signature.
    const bool ok = parsed != nullptr &&
                    BN_bn2binpad(ECDSA_SIG_get0_r(parsed), filled.r + kBlobField - kCoordinate,
                                 kCoordinate) == static_cast<int>(kCoordinate) &&
                    BN_bn2binpad(ECDSA_SIG_get0_s(parsed), filled.s + kBlobField - kCoordinate,
                                 kCoordinate) == static_cast<int>(kCoordinate);
    // r and s are borrowed from parsed, so it is freed only after they have been copied. A null
    // pointer is accepted.
    ECDSA_SIG_free(parsed);
    if (!ok) {
        return -1;
    }
    *sig = filled;
    return 0;
}

}  // namespace

// The plaintext length is not reported, so the caller has to know the size of the session key it
// expects.
long _GenECCSessionKey(const unsigned char* pri, uint32_t priLen, const ECCCIPHERBLOB* blob,
                       uint32_t blobLen, unsigned char** plain) {
    if (blob == nullptr || plain == nullptr) {
        return FKEY_E_FAILED;
    }
    return drav_c_barrier<long>(
        FKEY_E_FAILED, [&] { return l_decryptBlob(blob, blobLen, pri, priLen, plain, nullptr); });
}

long demofunction(const ECCCIPHERBLOB* blob, uint32_t blobLen, const unsigned char* pri,
                  uint32_t priLen, unsigned char** plain, uint32_t* plainLen) {
    if (blob == nullptr || plain == nullptr || plainLen == nullptr) {
        return FKEY_E_FAILED;
    }
    return drav_c_barrier<long>(
        FKEY_E_FAILED, [&] { return l_decryptBlob(blob, blobLen, pri, priLen, plain, plainLen); });
}

// The caller's buffer must hold 65 bytes: *outLen is set on success and not read as a capacity.
long l_exportSM2PublicKeyFromExternalKey(const unsigned char* pri, uint32_t priLen,
                                         unsigned char* out, uint32_t* outLen) {
    const FkeyPkey key = drav_c_fkey_readPrivateKey(pri, priLen);
    if (!key || out == nullptr || outLen == nullptr ||
        (EVP_PKEY_is_a(key.get(), "SM2") != 1 && EVP_PKEY_is_a(key.get(), "EC") != 1)) {
        return -1;
    }
    // Starting from null makes EVP_PKEY_get_bn_param allocate the numbers, which then belong to
    // this function. Both are freed on success and failure alike; one that was never fetched is
    // still null, which BN_free accepts.
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    unsigned char point[1 + 2 * kCoordinate];
    point[0] = 0x04;
    // A coordinate with leading zero bytes is padded back to 32 bytes: it is as valid a key.
    const bool ok =
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
        EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1 &&
        BN_bn2binpad(x, point + 1, kCoordinate) == static_cast<int>(kCoordinate) &&
        BN_bn2binpad(y, point + 1 + kCoordinate, kCoordinate) == static_cast<int>(kCoordinate);
    BN_free(x);
    BN_free(y);
    if (!ok) {
        return -1;
    }
    std::memcpy(out, point, sizeof(point));
    *outLen = sizeof(point);
    return 0;
}

// The digest must be exactly 32 bytes, because l_sign passes kDigest to OpenSSL without seeing
// len.
long l_doSM2SignHash(const unsigned char* pri, uint32_t priLen, const unsigned char* digest,
                     uint32_t len, ECCSIGNATUREBLOB* sig) {
    if (digest == nullptr || len != kDigest || sig == nullptr) {
        return -1;
    }
    return drav_c_barrier<long>(-1, [&] { return l_sign(pri, priLen, digest, sig); });
}
