/*
 * Signs and decrypts through the token's library, choosing the SM2 or RSA path from the context's
 * keySpec. Signing takes one of two routes: the message is first reduced to a value here and that
 * value is then signed, or the raw message goes to a library extension that hashes it. SM2
 * signatures from both routes share l_sm2Sign, which turns the library's blob into r || s, while
 * RSA signatures are written by the library straight into the caller's buffer. Decryption is RSA
 * only and removes the padding here unless the library has done so.
 */
#include "token/sign/vlto_gm_skf_sign.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "cfg/drav_c_skf_traits.h"
#include "device/pkcs1_unpad.h"
#include "device/vlto_gm_skf_internal.h"
#include "digest/drav_c_digest.h"
#include "gm/primitives/preprocess_sm3.h"
#include "token/common/drav_token_common.h"

namespace {

// GM/T 0009's default signer ID.
constexpr const char kDefaultUserId[] = "1234567812345678";
constexpr uint32_t kWorkBufferSize = 1024;
constexpr uint32_t kSm2SignatureSize = 2 * DRAV_SM2_HALF;
constexpr ULONG kExSpecKitRsaKey = 1;

// Only the SM2 signing specification counts. A context with DRAV_KEYSPEC_SM2_ENC therefore takes
// the RSA branch in this code, unlike in the session key import.
bool l_isSm2(const GM_SKF_CTX* ctx) {
    return ctx->keySpec == DRAV_KEYSPEC_SM2_SIGN;
}

// The SM2 value depends on the signer's public key as well as the message, so the key is read from
// the container on each call (flag 1, the signing key) and hashed together with the default user
// ID.
long l_sm2Value(GM_SKF_CTX* ctx, const unsigned char* message, uint32_t messageLength,
                unsigned char* out, uint32_t* outLength) {
    const auto exportPublicKey = GM_SKF_BIND(ctx->module, SKF_ExportPublicKey);
    if (exportPublicKey == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // A short buffer is refused before the token is asked for anything. With a null buffer the
    // capacity is not read here, and the value is still computed before drav_c_putBytes is called.
    if (out != nullptr && *outLength < DRAV_SM2_HALF) {
        *outLength = DRAV_SM2_HALF;
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    ECCPUBLICKEYBLOB blob{};
    ULONG blobLength = sizeof(blob);
    const ULONG rc =
        exportPublicKey(ctx->hContainer, 1, reinterpret_cast<BYTE*>(&blob), &blobLength);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    unsigned char point[DRAV_SM2_POINT_SIZE];
    uint32_t pointLength = sizeof(point);
    drav_c_eccPoint(blob, point, &pointLength);
    unsigned char e[DRAV_SM2_HALF];
    const uint32_t ptx = PTX_ComputePreprocessSm3Digest_EVP(kDefaultUserId, point, pointLength,
                                                            message, messageLength, e);
    if (ptx != 0) {
        return ptx;
    }
    return drav_c_putBytes(e, sizeof(e), out, outLength);
}

// Needs neither context nor token: the digest is computed in software. The mask drops the upper
// half of the hash code, so 0x00010004 selects the same digest as 0x0004.
long l_rsaValue(const unsigned char* message, uint32_t messageLength, unsigned char* out,
                uint32_t* outLength, uint32_t hashCode) {
    unsigned char work[kWorkBufferSize] = {};
    uint32_t digestLength = sizeof(work);
    uint32_t nid = 0;
    const uint32_t rc = drav_c_utils_digest(static_cast<int32_t>(hashCode & 0xFFFF), message,
                                            messageLength, work, &digestLength, &nid);
    if (rc != DRAV_OK) {
        return rc;
    }
    uint64_t infoLength = 0;
    // Works in place: the digest in the buffer is replaced by its DigestInfo, and infoLength is
    // the new, larger size. A 32-byte SHA-256 digest, for example, becomes 51 bytes.
    if (drav_c_utils_RSAsignpad(work, static_cast<int>(nid), digestLength, &infoLength) != 0) {
        return DRAV_E_DIGEST;
    }
    return drav_c_putBytes(work, static_cast<size_t>(infoLength), out, outLength);
}

// An SM2 signature blob as r || s (the last 32 bytes of each field).
long l_putSm2Signature(const ECCSIGNATUREBLOB& blob, unsigned char* out, uint32_t* length) {
    unsigned char rs[kSm2SignatureSize];
    const size_t field = sizeof(blob.r);
    // The fields are 64 bytes wide with the number right-aligned, so bytes 32 to 63 of each are
    // taken: r goes to 0 to 31 of the result and s to 32 to 63.
    std::copy(blob.r + field - DRAV_SM2_HALF, blob.r + field, rs);
    std::copy(blob.s + field - DRAV_SM2_HALF, blob.s + field, rs + DRAV_SM2_HALF);
    return drav_c_putBytes(rs, sizeof(rs), out, length);
}

// An SM2 signature by one of the library's signing functions (standard or raw-message).
template <typename SignFn>
long l_sm2Sign(SignFn sign, GM_SKF_CTX* ctx, BYTE* data, uint32_t length, unsigned char* signature,
               uint32_t* signatureLength) {
    // Checked before signing, so a short buffer costs no private key operation. A capacity of 63
    // is answered with the needed size, 64.
    if (*signatureLength < kSm2SignatureSize) {
        *signatureLength = kSm2SignatureSize;
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    ECCSIGNATUREBLOB blob{};
    const ULONG rc = sign(ctx->hContainer, data, length, &blob);
    return rc != SAR_OK ? drav_c_skfResult(rc)
                        : l_putSm2Signature(blob, signature, signatureLength);
}

// An empty input may have a null pointer. The signature buffer may not be null, so the signing
// calls offer no size query that way.
bool l_signArgumentsValid(const unsigned char* data, uint32_t length, unsigned char* signature,
                          const uint32_t* signatureLength) {
    return (data != nullptr || length == 0) && signature != nullptr && signatureLength != nullptr;
}

}  // namespace

long GM_SKF_CTX_DataOnPretreatment(GM_SKF_CTX* ctx, const unsigned char* message,
                                   uint32_t messageLength, unsigned char* out, uint32_t* outLength,
                                   uint32_t hashCode) {
    if (ctx == nullptr || ctx->module == nullptr) {
        return DRAV_E_PREPARE;
    }
    // This code stands when the context has a library but no open container. Argument errors are
    // assigned to rc rather than returned, so that they too reach the closing of the session key
    // below.
    long rc = DRAV_E_PREPARE;
    if (outLength == nullptr || (message == nullptr && messageLength > 0)) {
        rc = DRAV_E_INVALID_ARGUMENT;
    } else if (drav_c_ctxHasContainerHandles(ctx)) {
        rc = l_isSm2(ctx) ? l_sm2Value(ctx, message, messageLength, out, outLength)
                          : l_rsaValue(message, messageLength, out, outLength, hashCode);
    }
    // A session key set before a signature does not outlive it.
    drav_c_ctxCloseKey(ctx);
    return rc;
}

long GM_SKF_CTX_SignHash(GM_SKF_CTX* ctx, const unsigned char* value, uint32_t length,
                         unsigned char* signature, uint32_t* signatureLength) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_SIGN;
    }
    if (!l_signArgumentsValid(value, length, signature, signatureLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    BYTE* data = const_cast<BYTE*>(value);
    // The value's length is not checked here; it is passed on as given, and the library decides
    // whether to accept it.
    if (l_isSm2(ctx)) {
        const auto eccSign = GM_SKF_BIND(ctx->module, SKF_ECCSignData);
        if (eccSign == nullptr) {
            return DRAV_E_NOT_SUPPORTED;
        }
        return l_sm2Sign(eccSign, ctx, data, length, signature, signatureLength);
    }
    ULONG size = *signatureLength;
    ULONG rc = 0;
    // The extension is preferred and the standard function is the fallback. Only one of them is
    // called: an error from the extension is returned, not retried with the other.
    if (const auto exSign = GM_SKF_BIND(ctx->module, SKF_Ex_RSASignData)) {
        rc = exSign(ctx->hContainer, kExSpecKitRsaKey, data, length, signature, &size);
    } else if (const auto rsaSign = GM_SKF_BIND(ctx->module, SKF_RSASignData)) {
        rc = rsaSign(ctx->hContainer, data, length, signature, &size);
    } else {
        return DRAV_E_NOT_SUPPORTED;
    }
    // The caller's length changes only on success; after a library error it still holds the
    // capacity.
    if (rc == SAR_OK) {
        *signatureLength = size;
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_SignHashEx(GM_SKF_CTX* ctx, const unsigned char* message, uint32_t length,
                           unsigned char* signature, uint32_t* signatureLength,
                           const uint32_t* hashCode) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_SIGN;
    }
    if (!l_signArgumentsValid(message, length, signature, signatureLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    BYTE* data = const_cast<BYTE*>(message);
    if (l_isSm2(ctx)) {
        const auto eccSign = GM_SKF_BIND(ctx->module, SKF_Qz_ECCSignData);
        // A missing extension gives DRAV_E_SIGN here, where GM_SKF_CTX_SignHash answers
        // DRAV_E_NOT_SUPPORTED for a missing function.
        if (eccSign == nullptr) {
            return DRAV_E_SIGN;
        }
        return l_sm2Sign(eccSign, ctx, data, length, signature, signatureLength);
    }
    const auto rsaSign = GM_SKF_BIND(ctx->module, SKF_Qz_RSASignData);
    if (rsaSign == nullptr) {
        return DRAV_E_SIGN;
    }
    // Tested only on the RSA path, after the SM2 branch has returned, because SM2 never reads the
    // hash code.
    if (hashCode == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    ULONG size = *signatureLength;
    const ULONG rc = rsaSign(ctx->hContainer, data, length, signature, &size, *hashCode);
    if (rc == SAR_OK) {
        *signatureLength = size;
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_DoAsymDec(GM_SKF_CTX* ctx, const unsigned char* cipher, uint32_t cipherLength,
                          uint32_t keyChoice, unsigned char* plain, uint32_t* plainLength) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_PUBLIC_KEY_OP;
    }
    const auto rsaDecrypt = GM_SKF_BIND(ctx->module, SKF_RSADecrypt);
    if (rsaDecrypt == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (cipher == nullptr || plain == nullptr || plainLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // The library writes the whole block into the caller's buffer before the padding is removed.
    // With a 2048-bit key that takes 256 bytes, even if the message is only 16.
    ULONG size = *plainLength;
    DRAV_DEBUG("SKF_RSADecryptProc uiInDataLen:", cipherLength);
    const ULONG rc = rsaDecrypt(ctx->hContainer, const_cast<BYTE*>(cipher), cipherLength, plain,
                                &size, drav_c_rsaDecryptKeyFlag(ctx->type, keyChoice));
    DRAV_LOG("SKF_RSADecryptProc end:", rc);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    // Here the library's output is already the message, so its size is returned as it is.
    // Unpadding it again would reject it or cut it.
    if (drav_c_skfTraits(ctx->type).rsaDecryptRemovesPadding) {
        *plainLength = size;
        return DRAV_OK;
    }
    size_t message = 0;
    // The size test comes first so that the unpadding never reads beyond the caller's buffer when
    // the library reports more than the capacity.
    if (size > *plainLength || l_P1unpad(plain, size, &message) != 0) {
        // The failed block is wiped up to the smaller of the two sizes: with a capacity of 256 and
        // a reported 300, 256 bytes are cleared. The caller's length stays unchanged.
        OPENSSL_cleanse(plain, *plainLength < size ? *plainLength : size);
        return DRAV_E_PADDING;
    }
    *plainLength = static_cast<uint32_t>(message);
    return DRAV_OK;
}
