// The symmetric ciphers of the envelopes: the software ones by algorithm, and the token's for
// every other algorithm.

#include "base/drav_c_barrier.h"
#include "base/drav_c_codes.h"
#include "base/drav_c_output.h"
#include "base/drav_c_wiped.h"
#include "envelope/api/drav_c_envelope.h"
#include "qrtn/qrtnCrypt.h"
#include "token/cipher/vlto_gm_skf_cipher.h"
#include "token/keys/vlto_gm_skf_keys.h"
#include "util/drav_c_sm4.h"

namespace {

constexpr uint32_t kKeyLength = 16;
constexpr uint32_t kBlock = 16;

enum class Direction { Encrypt, Decrypt, DecryptKeepPadding };

// The room any of the kit's ciphers needs for its result: padding adds at most one block.
bool l_allocate(CDravWiped& buffer, uint32_t length) {
    return buffer.Allocate(static_cast<size_t>(length) + kBlock);
}

// The kit's message cipher in software, into result.
uint32_t l_qrtn(bool encrypt, const unsigned char* data, uint32_t length, const unsigned char* key,
                uint32_t keyLength, CDravWiped& result, uint32_t* resultLength) {
    if ((data == nullptr && length > 0) || key == nullptr || keyLength != kKeyLength) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (!l_allocate(result, length)) {
        return DRAV_E_MEMORY;
    }
    *resultLength = static_cast<uint32_t>(result.size());
    const int rc = encrypt ? Crypt_Enc_Data_S(data, length, result.data(), resultLength, key)
                           : Crypt_Dec_Data_S(data, length, result.data(), resultLength, key);
    return rc == 0 ? DRAV_OK : DRAV_E_CRYPTO;
}

// SM4-ECB straight into the caller's buffer: its length is known before anything is written
// (for a decryption from the last block, whose padding is checked first), so a whole content
// is never held twice. The padding is always removed.
long l_sm4(bool encrypt, const unsigned char* data, uint32_t length, const unsigned char* key,
           uint32_t keyLength, unsigned char* out, uint32_t* outLength) {
    uint32_t needed = 0;
    if (long rc = encrypt ? drav_c_utils_encryptedLength(data, length, key, keyLength, &needed)
                          : drav_c_utils_decryptedLength(data, length, key, keyLength, &needed)) {
        return rc;
    }
    if (out == nullptr || *outLength < needed) {
        // The size query or a short buffer: the output rule writes the length only.
        return drav_c_putBytes(nullptr, needed, out, outLength);
    }
    return encrypt ? drav_c_utils_encrypt(DRAV_SYM_SM4_ECB, data, length, key, keyLength, out,
                                          outLength)
                   : drav_c_utils_decrypt(DRAV_SYM_SM4_ECB, data, length, key, keyLength, out,
                                          outLength);
}

long l_token(DRAV_HANDLE handle, Direction direction, uint32_t algorithm, const unsigned char* data,
             uint32_t length, const unsigned char* key, uint32_t keyLength, CDravWiped& result,
             uint32_t* resultLength) {
    GM_SKF_CTX* ctx = handle->ctx;
    if (!l_allocate(result, length)) {
        return DRAV_E_MEMORY;
    }
    *resultLength = static_cast<uint32_t>(result.size());
    if (long rc = GM_SKF_CTX_SetSymHandleKey(ctx, algorithm, key, keyLength)) {
        return rc;
    }
    switch (direction) {
        case Direction::Encrypt:
            return GM_SKF_CTX_DoSymEncryptWithHandleKey(ctx, data, length, result.data(),
                                                        resultLength);
        case Direction::Decrypt:
            return GM_SKF_CTX_DoSymDecryptWithHandleKey(ctx, data, length, result.data(),
                                                        resultLength);
        case Direction::DecryptKeepPadding:
            break;
    }
    return GM_SKF_CTX_DoSymDecryptWithHandleKeyNoPadding(ctx, data, length, result.data(),
                                                         resultLength);
}

long l_run(DRAV_HANDLE handle, Direction direction, uint32_t algorithm, const unsigned char* data,
           uint32_t length, const unsigned char* key, uint32_t keyLength, unsigned char* out,
           uint32_t* outLength) {
    if (outLength == nullptr) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    const bool encrypt = direction == Direction::Encrypt;
    if (algorithm == DRAV_SYM_SM4_ECB) {
        return l_sm4(encrypt, data, length, key, keyLength, out, outLength);
    }
    CDravWiped result;
    uint32_t resultLength = 0;
    long rc = algorithm == DRAV_SYM_QRTN
                  ? l_qrtn(encrypt, data, length, key, keyLength, result, &resultLength)
                  : DRAV_E_NOT_SUPPORTED;
    if (rc == DRAV_E_NOT_SUPPORTED && handle != nullptr && handle->ctx != nullptr) {
        rc = l_token(handle, direction, algorithm, data, length, key, keyLength, result,
                     &resultLength);
    }
    if (rc != DRAV_OK) {
        return rc;
    }
    return drav_c_putBytes(result.data(), resultLength, out, outLength);
}

}  // namespace

long DRAV_C_DoSymEncryptWithAlgID(uint32_t algorithm, const unsigned char* data, uint32_t length,
                                  const unsigned char* key, uint32_t keyLength, unsigned char* out,
                                  uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_run(nullptr, Direction::Encrypt, algorithm, data, length, key, keyLength, out,
                     outLength);
    });
}

long DRAV_C_DoSymDecryptWithAlgID(uint32_t algorithm, const unsigned char* data, uint32_t length,
                                  const unsigned char* key, uint32_t keyLength, unsigned char* out,
                                  uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_run(nullptr, Direction::Decrypt, algorithm, data, length, key, keyLength, out,
                     outLength);
    });
}

long DRAV_C_DoSymEncryptWithCryptoDevice(DRAV_HANDLE handle, uint32_t algorithm,
                                         const unsigned char* data, uint32_t length,
                                         const unsigned char* key, uint32_t keyLength,
                                         unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_run(handle, Direction::Encrypt, algorithm, data, length, key, keyLength, out,
                     outLength);
    });
}

long DRAV_C_DoSymDecryptWithCryptoDevice(DRAV_HANDLE handle, uint32_t algorithm,
                                         const unsigned char* data, uint32_t length,
                                         const unsigned char* key, uint32_t keyLength,
                                         unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_run(handle, Direction::Decrypt, algorithm, data, length, key, keyLength, out,
                     outLength);
    });
}

long DRAV_C_DoSymDecryptWithCryptoDeviceNoPadding(DRAV_HANDLE handle, uint32_t algorithm,
                                                  const unsigned char* data, uint32_t length,
                                                  const unsigned char* key, uint32_t keyLength,
                                                  unsigned char* out, uint32_t* outLength) {
    return drav_c_barrier<long>(DRAV_E_MEMORY, [&] {
        return l_run(handle, Direction::DecryptKeepPadding, algorithm, data, length, key, keyLength,
                     out, outLength);
    });
}
