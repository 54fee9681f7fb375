/*
 * Adds PKCS#7 padding to SM4 in ECB and CBC, for buffers and for whole files. The exports only
 * choose mode and destination: a null IV means ECB all the way down, so the CBC exports refuse one
 * before calling a helper. Both encrypting helpers go through PaddedEncrypt, which builds the
 * complete ciphertext before it is copied or written, and both decrypting paths end in
 * PaddedDecrypt, which checks the padding before a byte reaches the caller. No state is kept
 * between calls.
 */
#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

#include "gm/base/file_operation.h"
#include "gm/base/pkcs7_padding.h"
#include "gm/base/gm_codes.h"
#include "gm/base/gm_secure_bytes.h"
#include "gm/sm4/gm_sm4.h"
#include "gm/sm4/sm4_blocks.h"

using namespace gm;

namespace {

// The padded plaintext, encrypted (iv null: ECB).
uint32_t PaddedEncrypt(const uint8_t* plaintext, uint32_t length, const uint8_t* iv,
                       const uint8_t* key, std::vector<uint8_t>& ciphertext) {
    // A null plaintext is accepted with length 0: the result is then one block made of padding
    // alone.
    if (key == nullptr || (plaintext == nullptr && length != 0)) {
        return kErrNullArgument;
    }
    uint32_t total = 0;
    if (!PaddedLength(length, &total)) {
        return kErrDataLength;
    }
    try {
        // The padded copy holds plaintext, hence the SecureBytes; the caller's input is never
        // written to.
        SecureBytes padded(total);
        std::copy(plaintext, plaintext + length, padded.begin());
        WritePadding(padded.data(), length, total);
        // The vector must have its full size before data() is taken, since the cipher writes total
        // bytes through that pointer.
        ciphertext.resize(total);
        return Sm4Blocks(true, padded.data(), total, iv, key, ciphertext.data());
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

// Decrypts, checks the padding and hands out the plaintext without it.
uint32_t PaddedDecrypt(const uint8_t* ciphertext, size_t length, const uint8_t* iv,
                       const uint8_t* key, uint8_t* out, uint32_t* plainLen) {
    // A null out is not an error here: it turns the call into a length query, which still decrypts
    // and checks everything.
    if (key == nullptr || plainLen == nullptr || (ciphertext == nullptr && length != 0)) {
        return kErrNullArgument;
    }
    // Tested before the allocation, so a partial block costs no memory. Length 0 passes here and
    // in Sm4Blocks, and is refused only by the padding check.
    if (length % kSm4Block != 0) {
        return kErrDataLength;
    }
    SecureBytes work;
    try {
        work.resize(length);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    const uint32_t rc = Sm4Blocks(false, ciphertext, length, iv, key, work.data());
    if (rc != kOk) {
        return rc;
    }
    // The signed 64-bit result leaves room for a negative "bad padding" beside every 32-bit
    // length. For example, 32 decrypted bytes ending in five bytes of value 5 give 27. The
    // narrowing of length loses nothing: the exports pass 32-bit lengths and files are capped well
    // below that.
    const int64_t plain = UnpaddedLength(work.data(), static_cast<uint32_t>(length));
    if (plain < 0) {
        return kErrPadding;
    }
    // Only the plain bytes are copied, so the padding never appears in the caller's buffer.
    if (out != nullptr) {
        std::copy(work.begin(), work.begin() + plain, out);
    }
    *plainLen = static_cast<uint32_t>(plain);
    return kOk;
}

// Encrypts into a vector of its own and copies on success only, so a failure leaves out untouched,
// and out may overlap the plaintext, which has been fully read by then.
uint32_t EncryptToMemory(const uint8_t* plaintext, uint32_t length, const uint8_t* iv,
                         const uint8_t* key, uint8_t* out) {
    if (out == nullptr) {
        return kErrNullArgument;
    }
    std::vector<uint8_t> ciphertext;
    const uint32_t rc = PaddedEncrypt(plaintext, length, iv, key, ciphertext);
    if (rc == kOk) {
        std::copy(ciphertext.begin(), ciphertext.end(), out);
    }
    return rc;
}

uint32_t EncryptToFile(const uint8_t* plaintext, uint32_t length, const uint8_t* iv,
                       const uint8_t* key, const char* path) {
    if (path == nullptr) {
        return kErrNullArgument;
    }
    std::vector<uint8_t> ciphertext;
    const uint32_t rc = PaddedEncrypt(plaintext, length, iv, key, ciphertext);
    // The path is touched only once the ciphertext is complete, so a failed encryption leaves an
    // existing file as it was.
    return rc != kOk ? rc : WriteWholeFile(path, ciphertext.data(), ciphertext.size(), 0666);
}

uint32_t DecryptFile(const char* path, const uint8_t* iv, const uint8_t* key, uint8_t* out,
                     uint32_t* plainLen) {
    // PaddedDecrypt repeats these tests; making them here as well avoids reading a file for a call
    // that cannot succeed.
    if (key == nullptr || plainLen == nullptr) {
        return kErrNullArgument;
    }
    SecureBytes ciphertext;
    const uint32_t rc = ReadWholeFile(path, ciphertext);
    if (rc != kOk) {
        // The size limit has no code of its own among the exported ones, so it is folded into the
        // file error; other read failures pass through unchanged.
        return rc == kErrFileTooLarge ? kErrFile : rc;
    }
    return PaddedDecrypt(ciphertext.data(), ciphertext.size(), iv, key, out, plainLen);
}

}  // namespace

DRAV_EXPORT uint32_t PTX_ComputeSm4EcbCipherLen(uint32_t length) {
    // The bound is tested first because the rounding up could otherwise pass 32 bits. Length 15
    // gives 16, while 16 gives 32, as a full last block still gains a block of padding. The
    // largest accepted length, 4294967279, gives 4294967280.
    return length > UINT32_MAX - kSm4Block ? 0 : (length / kSm4Block + 1) * kSm4Block;
}

DRAV_EXPORT uint32_t PTX_Sm4EncryptWithAutoPadding(const uint8_t* plaintext, uint32_t length,
                                                   const uint8_t* key, uint8_t* out) {
    return EncryptToMemory(plaintext, length, nullptr, key, out);
}

DRAV_EXPORT uint32_t PTX_Sm4CbcEncryptWithAutoPadding(const uint8_t* plaintext, uint32_t length,
                                                      const uint8_t* iv, const uint8_t* key,
                                                      uint8_t* out) {
    // Without this test a missing IV would reach the helper as a request for ECB and succeed in
    // the wrong mode.
    return iv == nullptr ? kErrNullArgument : EncryptToMemory(plaintext, length, iv, key, out);
}

DRAV_EXPORT uint32_t PTX_Sm4DecryptWithAutoRemovePadding(const uint8_t* ciphertext, uint32_t length,
                                                         const uint8_t* key, uint8_t* out,
                                                         uint32_t* plainLen) {
    return PaddedDecrypt(ciphertext, length, nullptr, key, out, plainLen);
}

DRAV_EXPORT uint32_t PTX_Sm4CbcDecryptWithAutoRemovePadding(const uint8_t* ciphertext,
                                                            uint32_t length, const uint8_t* iv,
                                                            const uint8_t* key, uint8_t* out,
                                                            uint32_t* plainLen) {
    return iv == nullptr ? kErrNullArgument
                         : PaddedDecrypt(ciphertext, length, iv, key, out, plainLen);
}

DRAV_EXPORT uint32_t PTX_CreateSm4EncryptFileWithAutoPadding(const uint8_t* plaintext,
                                                             uint32_t length, const uint8_t* key,
                                                             const char* path) {
    return EncryptToFile(plaintext, length, nullptr, key, path);
}

DRAV_EXPORT uint32_t PTX_CreateSm4CbcEncryptFileWithAutoPadding(const uint8_t* plaintext,
                                                                uint32_t length, const uint8_t* iv,
                                                                const uint8_t* key,
                                                                const char* path) {
    return iv == nullptr ? kErrNullArgument : EncryptToFile(plaintext, length, iv, key, path);
}

DRAV_EXPORT uint32_t PTX_Sm4DecryptFileWithAutoRemovePadding(const char* path, const uint8_t* key,
                                                             uint8_t* out, uint32_t* plainLen) {
    return DecryptFile(path, nullptr, key, out, plainLen);
}

DRAV_EXPORT uint32_t PTX_Sm4CbcDecryptFileWithAutoRemovePadding(const char* path, const uint8_t* iv,
                                                                const uint8_t* key, uint8_t* out,
                                                                uint32_t* plainLen) {
    return iv == nullptr ? kErrNullArgument : DecryptFile(path, iv, key, out, plainLen);
}
