/*
 * Turns wrapped or plain key material into a session key handle of the token's library, and draws
 * random bytes from the same device. On an SM2 context an import first passes through
 * l_sm2SessionBlob, which rebuilds the DER ciphertext as the fixed-size blob the library takes; on
 * other contexts the bytes go to the library unchanged. Both ways of setting a key end in
 * l_keepKey, reached only once the library reports success, so a failed call leaves the context's
 * earlier key in place.
 */
#include <openssl/crypto.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/drav_c_codes.h"
#include "device/vlto_gm_skf_internal.h"
#include "sm2cipher/sm2cipher_asn.h"
#include "token/common/drav_token_common.h"
#include "token/keys/vlto_gm_skf_keys.h"

namespace {

// The session-key cipher blob handed to the library: X, Y (64-byte fields), the hash, the cipher
// length and room for a 16-byte cipher.
constexpr uint32_t kBlobSize = 180;
constexpr uint32_t kMaxSessionCipher = 16;
constexpr uint32_t kSymmetricKeySize = 16;

// The compact record of the kit's SM2 ciphertext (sm2cipher/sm2cipher_asn.h).
constexpr size_t kRecordX = 0;
constexpr size_t kRecordY = 32;
constexpr size_t kRecordHash = 64;
// The length is a 4-byte integer in native byte order, which puts the cipher at 96 + 4 = 100.
constexpr size_t kRecordLength = 96;
constexpr size_t kRecordCipher = 100;

// Owns the parsed ciphertext, so each return of l_sm2SessionBlob releases it. The record made from
// it is a separate allocation and is freed by hand.
struct Sm2Object {
    SM2CipherObj* object = nullptr;
    ~Sm2Object() { SM2CipherObj_free(object); }
};

// The cipher blob of a DER SM2 ciphertext.
long l_sm2SessionBlob(const unsigned char* der, uint32_t length, unsigned char (&blob)[kBlobSize]) {
    Sm2Object parsed;
    uint32_t rc = SM2CipherObj_new(der, length, &parsed.object);
    if (rc != DRAV_OK) {
        return rc;
    }
    unsigned char* record = nullptr;
    rc = i2a_SM2Cipher2ECCEncryptData(parsed.object, &record);
    if (rc != DRAV_OK) {
        return rc;
    }
    uint32_t cipherLength = 0;
    std::memcpy(&cipherLength, record + kRecordLength, sizeof(cipherLength));
    // Must come before the copies: the cipher starts at offset 164 of the blob (64 + 64 + 32 + 4),
    // so 16 bytes end exactly at 180 and a 17th would be written past the array.
    if (cipherLength > kMaxSessionCipher) {
        free(record);
        return DRAV_E_INVALID_ARGUMENT;
    }
    auto* header = reinterpret_cast<ECCCIPHERBLOB*>(blob);
    // The record holds 32-byte coordinates and the blob 64-byte fields, so each value goes into
    // the last 32 bytes. The first 32 keep the zeros the caller initialised the blob with.
    std::memcpy(blob + offsetof(ECCCIPHERBLOB, XCoordinate) + 32, record + kRecordX, 32);
    std::memcpy(blob + offsetof(ECCCIPHERBLOB, YCoordinate) + 32, record + kRecordY, 32);
    std::memcpy(header->HASH, record + kRecordHash, 32);
    std::memcpy(blob + offsetof(ECCCIPHERBLOB, CipherLen), &cipherLength, sizeof(cipherLength));
    std::memcpy(blob + offsetof(ECCCIPHERBLOB, Cipher), record + kRecordCipher, cipherLength);
    OPENSSL_cleanse(record, kRecordCipher + cipherLength);
    free(record);
    return DRAV_OK;
}

// Replaces the context's session key by a new one.
void l_keepKey(GM_SKF_CTX* ctx, HANDLE key) {
    // The old handle is closed before it is overwritten, since hKey is where the context holds it.
    drav_c_ctxCloseKey(ctx);
    ctx->hKey = key;
}

}  // namespace

long GM_SKF_CTX_ImportSessionKey(GM_SKF_CTX* ctx, uint32_t algorithm, const unsigned char* wrapped,
                                 uint32_t length) {
    if (!drav_c_ctxHasContainerHandles(ctx)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto importSessionKey = GM_SKF_BIND(ctx->module, SKF_ImportSessionKey);
    if (importSessionKey == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    if (wrapped == nullptr || length == 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    HANDLE key = nullptr;
    ULONG rc = 0;
    if (ctx->keySpec == DRAV_KEYSPEC_SM2_SIGN || ctx->keySpec == DRAV_KEYSPEC_SM2_ENC) {
        unsigned char blob[kBlobSize] = {};
        const long converted = l_sm2SessionBlob(wrapped, length, blob);
        if (converted != DRAV_OK) {
            return converted;
        }
        // The size passed is the full 180 bytes even for a shorter cipher; CipherLen tells the
        // real length and the rest stays zero.
        rc = importSessionKey(ctx->hContainer, algorithm, blob, kBlobSize, &key);
        OPENSSL_cleanse(blob, sizeof(blob));
    } else {
        rc = importSessionKey(ctx->hContainer, algorithm, const_cast<BYTE*>(wrapped), length, &key);
    }
    if (rc == SAR_OK) {
        l_keepKey(ctx, key);
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_SetSymHandleKey(GM_SKF_CTX* ctx, uint32_t algorithm, const unsigned char* key,
                                uint32_t length) {
    if (ctx == nullptr || ctx->module == nullptr || ctx->hDev == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto setSymmKey = GM_SKF_BIND(ctx->module, SKF_SetSymmKey);
    if (setSymmKey == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // The library reads the algorithm's key size (16 bytes for the kit's ciphers).
    if (key == nullptr || length < kSymmetricKeySize) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // Only the first 16 bytes are used, so a 24-byte input is cut to 16. The copy also gives the
    // library a writable buffer, and it is wiped whether or not the call succeeds.
    unsigned char copy[kSymmetricKeySize];
    std::memcpy(copy, key, sizeof(copy));
    HANDLE handle = nullptr;
    const ULONG rc = setSymmKey(ctx->hDev, copy, algorithm, &handle);
    OPENSSL_cleanse(copy, sizeof(copy));
    if (rc == SAR_OK) {
        l_keepKey(ctx, handle);
    }
    return drav_c_skfResult(rc);
}

long GM_SKF_CTX_GenRandom(GM_SKF_CTX* ctx, uint32_t count, unsigned char* out) {
    if (ctx == nullptr || ctx->module == nullptr || ctx->hDev == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const auto genRandom = GM_SKF_BIND(ctx->module, SKF_GenRandom);
    if (genRandom == nullptr) {
        return DRAV_E_NOT_SUPPORTED;
    }
    // A null buffer is accepted for a count of 0, and that call still reaches the library.
    if (out == nullptr && count > 0) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return drav_c_skfResult(genRandom(ctx->hDev, out, count));
}
