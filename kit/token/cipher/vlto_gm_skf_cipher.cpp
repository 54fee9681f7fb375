/*
 * Encrypts and decrypts caller buffers inside the token with the session key already in ctx->hKey.
 * The three working operations check handles and arguments, look up the SKF functions, start a
 * cipher run with an Init call and then pass the data. Padding is handled on the host: encryption
 * adds it before the token sees the data, and decryption checks it afterwards, except for
 * libraries driven in pieces. The caller's *outLength is the capacity on entry and is replaced
 * only on success.
 */
#include "token/cipher/vlto_gm_skf_cipher.h"

#include <openssl/crypto.h>

#include "base/drav_c_codes.h"
#include "cfg/drav_c_skf_traits.h"
#include "device/vlto_gm_skf_internal.h"
#include "token/common/drav_token_common.h"
#include "util/drav_c_padding.h"

namespace {

// A multiple of the 16-byte block, so cutting the data here never splits a block.
constexpr uint32_t kPiece = 0x1000;

bool l_hasKey(const GM_SKF_CTX* ctx) {
    return ctx != nullptr && ctx->module != nullptr && ctx->hDev != nullptr && ctx->hKey != nullptr;
}

// Null data is accepted for an empty input. A null out is not refused here, so each operation has
// to cope with it.
bool l_argumentsValid(const unsigned char* data, uint32_t length, const uint32_t* outLength) {
    return (data != nullptr || length == 0) && outLength != nullptr;
}

// One Init and one Decrypt of the whole data; the decrypted length through size.
long l_decryptWhole(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length, unsigned char* out,
                    ULONG* size) {
    const auto decryptInit = GM_SKF_BIND(ctx->module, SKF_DecryptInit);
    const auto decrypt = GM_SKF_BIND(ctx->module, SKF_Decrypt);
    if (decryptInit == nullptr || decrypt == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // A zeroed parameter asks for no IV and no padding, so any padding stays in the output for the
    // caller of this function to judge.
    const BLOCKCIPHERPARAM param{};
    ULONG rc = decryptInit(ctx->hKey, param);
    if (rc == SAR_OK) {
        rc = decrypt(ctx->hKey, const_cast<BYTE*>(data), length, out, size);
    }
    return drav_c_skfResult(rc);
}

// Libraries that decrypt in pieces: updates of 4,096 bytes at most (one of the rest, possibly
// empty), then the final call.
long l_decryptInPieces(GM_SKF_CTX* ctx, const unsigned char* data, uint32_t length,
                       unsigned char* out, uint32_t* outLength) {
    const auto decryptInit = GM_SKF_BIND(ctx->module, SKF_DecryptInit);
    const auto decryptUpdate = GM_SKF_BIND(ctx->module, SKF_DecryptUpdate);
    const auto decryptFinal = GM_SKF_BIND(ctx->module, SKF_DecryptFinal);
    if (decryptInit == nullptr || decryptUpdate == nullptr || decryptFinal == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    const BLOCKCIPHERPARAM param{};
    ULONG rc = decryptInit(ctx->hKey, param);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    // Kept aside because *outLength changes only at the end; a failure on the way leaves the
    // caller's value as it was.
    const uint32_t capacity = *outLength;
    uint32_t in = 0;
    uint32_t written = 0;
    uint32_t remaining = length;
    bool last = false;
    while (!last) {
        // A length of 10,000 gives pieces of 4,096, 4,096 and 1,808. A length of 8,192 gives two
        // full pieces with no empty one after them, and a length of 0 gives a single empty update.
        last = remaining <= kPiece;
        const uint32_t piece = last ? remaining : kPiece;
        // Each call is offered only the room that is left, not the whole capacity.
        ULONG size = capacity - written;
        // With a null out the offset is not applied, so the library sees null each time.
        rc = decryptUpdate(ctx->hKey, const_cast<BYTE*>(data) + in, piece,
                           out != nullptr ? out + written : nullptr, &size);
        if (rc != SAR_OK) {
            return drav_c_skfResult(rc);
        }
        // Keeps written from passing capacity, which would wrap the subtraction in the next round.
        // With 100 bytes of capacity and 96 written, a reported size of 16 exceeds the 4 left and
        // ends the call.
        if (size > capacity - written) {
            return DRAV_E_BUFFER_TOO_SMALL;
        }
        in += piece;
        written += size;
        remaining -= piece;
    }
    // The final call can deliver bytes the library held back during the updates, so its output
    // goes behind theirs and counts towards the total.
    ULONG size = capacity - written;
    rc = decryptFinal(ctx->hKey, out != nullptr ? out + written : nullptr, &size);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    if (size > capacity - written) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    *outLength = written + size;
    return DRAV_OK;
}

}  // namespace

long GM_SKF_CTX_DoSymEncryptWithHandleKey(GM_SKF_CTX* ctx, const unsigned char* data,
                                          uint32_t length, unsigned char* out,
                                          uint32_t* outLength) {
    if (!l_hasKey(ctx) || !l_argumentsValid(data, length, outLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto encryptInit = GM_SKF_BIND(ctx->module, SKF_EncryptInit);
    const auto encrypt = GM_SKF_BIND(ctx->module, SKF_Encrypt);
    if (encryptInit == nullptr || encrypt == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    const BLOCKCIPHERPARAM param{};
    ULONG rc = encryptInit(ctx->hKey, param);
    if (rc != SAR_OK) {
        return drav_c_skfResult(rc);
    }
    unsigned char* padded = nullptr;
    uint32_t paddedLength = 0;
    // The padded copy is made here because the Init parameter asks the token for no padding. 20
    // bytes become 32 with twelve bytes of 0x0C, and 32 bytes become 48.
    if (drav_c_utils_add_P5_padding(data, length, &padded, &paddedLength) != DRAV_OK) {
        return DRAV_E_PADDING;
    }
    ULONG size = *outLength;
    rc = encrypt(ctx->hKey, padded, paddedLength, out, &size);
    // The copy holds plaintext, so it is wiped as it is freed, and before rc is examined so that a
    // failed encryption releases it too.
    OPENSSL_clear_free(padded, paddedLength);
    if (rc == SAR_OK) {
        *outLength = size;
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_DoSymDecryptWithHandleKey(GM_SKF_CTX* ctx, const unsigned char* data,
                                          uint32_t length, unsigned char* out,
                                          uint32_t* outLength) {
    if (!l_hasKey(ctx) || !l_argumentsValid(data, length, outLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (drav_c_skfTraits(ctx->type).symDecryptInPieces) {
        return l_decryptInPieces(ctx, data, length, out, outLength);
    }
    ULONG size = *outLength;
    const long rc = l_decryptWhole(ctx, data, length, out, &size);
    if (rc != DRAV_OK) {
        return rc;
    }
    // The reported size is compared with the capacity before out is read, so the check stays
    // inside the buffer. A result of 32 bytes ending in twelve 0x0C gives 20. A null out leaves
    // nothing to check and ends in DRAV_E_PADDING.
    const int64_t plain = out != nullptr && size <= *outLength
                              ? drav_c_utils_checkP5Padding(out, static_cast<uint32_t>(size))
                              : -1;
    if (plain < 0) {
        if (out != nullptr) {
            // The wipe is capped at the capacity, since a size above it is one of the ways to get
            // here.
            OPENSSL_cleanse(out, size <= *outLength ? size : *outLength);
        }
        return DRAV_E_PADDING;
    }
    *outLength = static_cast<uint32_t>(plain);
    return DRAV_OK;
}

// Takes the single-call path whatever the library's traits say, and *outLength includes any
// padding.
long GM_SKF_CTX_DoSymDecryptWithHandleKeyNoPadding(GM_SKF_CTX* ctx, const unsigned char* data,
                                                   uint32_t length, unsigned char* out,
                                                   uint32_t* outLength) {
    if (!l_hasKey(ctx) || !l_argumentsValid(data, length, outLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    ULONG size = *outLength;
    const long rc = l_decryptWhole(ctx, data, length, out, &size);
    if (rc == DRAV_OK) {
        *outLength = size;
    }
    return rc;
}

long GM_SKF_CTX_DoSymEncrypt(GM_SKF_CTX*, uint32_t, const unsigned char*, uint32_t, unsigned char*,
                             uint32_t) {
    return DRAV_MISSING;
}
