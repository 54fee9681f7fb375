/*
 * Exports, generates and imports the key pairs of the open container and decrypts with its private
 * keys, all inside the token's SKF library. For export, generation and import, the context's
 * keySpec chooses between the SM2 and the RSA functions, which differ in blob type and output
 * form. Public keys leave through the shared encoders, as a raw point for SM2 and as DER for RSA.
 * The container must be open beforehand, and each operation looks up its library function before
 * using it.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "base/drav_c_codes.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"
#include "token/keys/vlto_gm_skf_keys.h"

namespace {

constexpr ULONG kSm2SignAlgorithm = 0x00020200;
constexpr uint32_t kEnvelopedBlobSize = 388;
// An RSA import blob begins with 256 bytes of wrapped symmetric key; everything after them is the
// key pair encrypted under that key.
constexpr uint32_t kWrappedKeySize = 256;
constexpr uint32_t kSignKind = 2;
constexpr ULONG kExSpecExchange = 1;
constexpr ULONG kExSpecSignature = 2;

// Any other keySpec is handled as RSA by the callers. They check the handles first, which also
// rules out a null context.
bool l_isSm2(const GM_SKF_CTX* ctx) {
    return ctx->keySpec == DRAV_KEYSPEC_SM2_SIGN;
}

bool l_wrapAlgorithmKnown(uint32_t algorithm) {
    return algorithm == 0x101 || algorithm == 0x201 || algorithm == 0x401;
}

}  // namespace

long GM_SKF_CTX_ExportPublicKey(GM_SKF_CTX* ctx, unsigned char* out, uint32_t* length) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_PUBLIC_KEY_EXPORT;
    }
    const auto exportPublicKey = GM_SKF_BIND(ctx->module, SKF_ExportPublicKey);
    if (exportPublicKey == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (l_isSm2(ctx)) {
        // The blob starts zeroed, so fields the library leaves alone read as zero, and size tells
        // the library how much room it has.
        ECCPUBLICKEYBLOB blob{};
        ULONG size = sizeof(blob);
        // The flag 1 selects the container's signature key; the encryption key is not exported
        // here.
        const ULONG rc = exportPublicKey(ctx->hContainer, 1, reinterpret_cast<BYTE*>(&blob), &size);
        return rc != SAR_OK ? drav_c_skfResult(rc) : drav_c_eccPoint(blob, out, length);
    }
    RSAPUBLICKEYBLOB blob{};
    ULONG size = sizeof(blob);
    const ULONG rc = exportPublicKey(ctx->hContainer, 1, reinterpret_cast<BYTE*>(&blob), &size);
    return rc != SAR_OK ? drav_c_skfResult(rc) : drav_c_rsaSpki(blob, out, length);
}

long GM_SKF_CTX_GenKeyPair(GM_SKF_CTX* ctx, uint32_t kind, uint32_t bits, unsigned char* out,
                           uint32_t* length) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_KEY_GENERATION;
    }
    // Refused before anything is generated, because a new pair in the container could not be
    // undone by a later argument error.
    if (length == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // On the SM2 path kind and bits are not used: the curve fixes the size.
    if (l_isSm2(ctx)) {
        const auto genEcc = GM_SKF_BIND(ctx->module, SKF_GenECCKeyPair);
        if (genEcc == nullptr) {
            return DRAV_E_NOT_SUPPORTED;
        }
        ECCPUBLICKEYBLOB blob{};
        const ULONG rc = genEcc(ctx->hContainer, kSm2SignAlgorithm, &blob);
        // The pair already exists in the container at this point. If writing the point to out
        // fails, the key stays there and GM_SKF_CTX_ExportPublicKey can still fetch its public
        // half.
        return rc != SAR_OK ? drav_c_skfResult(rc) : drav_c_eccPoint(blob, out, length);
    }
    RSAPUBLICKEYBLOB blob{};
    ULONG rc = 0;
    // The vendor function is preferred because it takes the key's kind. The standard
    // SKF_GenRSAKeyPair has no such parameter, so on the fallback path kind has no effect.
    if (const auto exGen = GM_SKF_BIND(ctx->module, SKF_Ex_GenRSAKeyPair)) {
        rc = exGen(ctx->hContainer, kind == kSignKind ? kExSpecExchange : kExSpecSignature, bits,
                   &blob);
    } else if (const auto gen = GM_SKF_BIND(ctx->module, SKF_GenRSAKeyPair)) {
        rc = gen(ctx->hContainer, bits, &blob);
    } else {
        return DRAV_E_NOT_SUPPORTED;
    }
    return rc != SAR_OK ? drav_c_skfResult(rc) : drav_c_rsaSpki(blob, out, length);
}

// The algorithm matters only for RSA, where it names the cipher protecting the key pair; the SM2
// path ignores it.
long GM_SKF_CTX_ImportEncKeyPair(GM_SKF_CTX* ctx, uint32_t algorithm, const unsigned char* blob,
                                 uint32_t length) {
    if (!drav_c_ctxHasContainerHandles(ctx) || blob == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (l_isSm2(ctx)) {
        const auto importEcc = GM_SKF_BIND(ctx->module, SKF_ImportECCKeyPair);
        if (importEcc == nullptr) {
            return DRAV_E_NOT_SUPPORTED;
        }
        // The length must match exactly, since the copy below fills a buffer of that fixed size.
        if (length != kEnvelopedBlobSize) {
            return DRAV_E_INVALID_ARGUMENT;
        }
        // The blob's cipher runs past the structure's one-byte field: copy it whole.
        alignas(ENVELOPEDKEYBLOB) unsigned char copy[kEnvelopedBlobSize];
        // The caller's bytes may have any alignment, while the library reads them as a structure;
        // the aligned copy also keeps the const buffer out of its hands.
        std::copy(blob, blob + length, copy);
        const ULONG rc = importEcc(ctx->hContainer, reinterpret_cast<ENVELOPEDKEYBLOB*>(copy));
        if (rc != SAR_OK) {
            DRAV_LOG("SKF_ImportECCKeyPairProc errorCode:", rc);
        }
        return drav_c_skfResult(rc);
    }
    const auto importRsa = GM_SKF_BIND(ctx->module, SKF_ImportRSAKeyPair);
    if (importRsa == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // At least one byte must follow the wrapped key: 256 is refused, 257 passes. This also keeps
    // the subtraction below from wrapping.
    if (length <= kWrappedKeySize) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (!l_wrapAlgorithmKnown(algorithm)) {
        return DRAV_E_NOT_SUPPORTED;
    }
    BYTE* data = const_cast<BYTE*>(blob);
    // A blob of 1,000 bytes is passed as 256 bytes of wrapped key and 744 bytes of encrypted key
    // pair.
    return drav_c_skfResult(importRsa(ctx->hContainer, algorithm, data, kWrappedKeySize,
                                      data + kWrappedKeySize, length - kWrappedKeySize));
}

// keyFlag is passed in the library's own numbering, as drav_c_rsaDecryptKeyFlag produces it;
// nothing is translated here.
long GM_SKF_CTX_RSADecrypt(GM_SKF_CTX* ctx, const unsigned char* cipher, uint32_t length,
                           unsigned char* out, uint32_t* outLength, uint32_t keyFlag) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto rsaDecrypt = GM_SKF_BIND(ctx->module, SKF_RSADecrypt);
    if (rsaDecrypt == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (cipher == nullptr || outLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    ULONG size = *outLength;
    // Only the low byte of the flag reaches the library, so 0x132 would arrive as 0x32, the
    // character '2'.
    const ULONG rc =
        rsaDecrypt(ctx->hContainer, const_cast<BYTE*>(cipher), length, out, &size, keyFlag & 0xFF);
    if (rc == SAR_OK) {
        *outLength = size;
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_SM2Decrypt(GM_SKF_CTX* ctx, const unsigned char* blob, uint32_t length,
                           unsigned char* out, uint32_t* outLength, uint32_t keyChoice) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto eccDecrypt = GM_SKF_BIND(ctx->module, SKF_ECCDecrypt);
    if (eccDecrypt == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // The library reads the cipher bytes the blob's header announces: they must be there.
    constexpr uint32_t header = offsetof(ECCCIPHERBLOB, Cipher);
    ULONG cipherLength = 0;
    if (blob == nullptr || outLength == nullptr || length < header) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // Copied out rather than read through a structure pointer, because the caller's bytes need not
    // be aligned for one.
    std::memcpy(&cipherLength, blob + offsetof(ECCCIPHERBLOB, CipherLen), sizeof(cipherLength));
    // Comparing with the remainder avoids adding header and cipherLength, a sum that could wrap
    // for a huge announced length. With 10 bytes after the header, 10 passes and 11 is refused. A
    // length of 0 is left to the library to judge.
    if (cipherLength > length - header) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // outLength goes to the library directly, so a value it stores there reaches the caller even
    // on failure, unlike in GM_SKF_CTX_RSADecrypt.
    return drav_c_skfResult(eccDecrypt(
        ctx->hContainer, keyChoice,
        reinterpret_cast<ECCCIPHERBLOB*>(const_cast<unsigned char*>(blob)), out, outLength));
}
