#include "base/drav_c_owners.h"
#include "util/drav_c_sm4.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "util/drav_c_padding.h"

namespace {

constexpr uint32_t kKeyLength = 16;
constexpr uint32_t kBlock = 16;
constexpr size_t kFilePiece = 0x400000;

bool l_keyOk(const unsigned char* key, uint32_t keyLength) {
    return key != nullptr && keyLength == kKeyLength;
}

// One pass of SM4-ECB over whole blocks, no padding, into output (which holds length bytes).
uint32_t l_ecb(bool encrypt, const unsigned char* input, uint32_t length, const unsigned char* key,
               unsigned char* output) {
    DravCipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        return DRAV_E_MEMORY;
    }
    int n = 0;
    int last = 0;
    if (length % kBlock != 0 || length > INT_MAX ||
        EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), output, &n, input, static_cast<int>(length)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), output + n, &last) != 1) {
        return DRAV_E_CRYPTO;
    }
    return DRAV_OK;
}

bool l_argumentsOk(const unsigned char* input, uint32_t length, const unsigned char* key,
                   uint32_t keyLength, const unsigned char* output, const uint32_t* outputLength) {
    return input != nullptr && length > 0 && l_keyOk(key, keyLength) && output != nullptr &&
           outputLength != nullptr;
}

// The checks of a cipher pass over whole blocks.
uint32_t l_blocksOk(const unsigned char* input, uint32_t length, const unsigned char* key,
                    uint32_t keyLength, const unsigned char* output, const uint32_t* outputLength) {
    if (!l_argumentsOk(input, length, key, keyLength, output, outputLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return length % kBlock == 0 ? DRAV_OK : DRAV_E_CRYPTO;
}

uint32_t l_noPadding(bool encrypt, const unsigned char* input, uint32_t length,
                     const unsigned char* key, uint32_t keyLength, unsigned char* output,
                     uint32_t* outputLength) {
    const uint32_t checked = l_blocksOk(input, length, key, keyLength, output, outputLength);
    if (checked != DRAV_OK) {
        return checked;
    }
    if (*outputLength < length) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    const uint32_t rc = l_ecb(encrypt, input, length, key, output);
    if (rc == DRAV_OK) {
        *outputLength = length;
    }
    return rc;
}

// The file cipher: input path, output path + suffix created exclusively, 4 MiB pieces.
class CFileCipher {
public:
    CFileCipher(bool encrypt, const char* path) : encrypt_(encrypt), in_(path) {
        out_ = in_ + (encrypt ? ".enc" : ".dec");
    }

    uint32_t Run(const unsigned char* key) {
        DravFile in(fopen(in_.c_str(), "rb"));
        if (!in) {
            return DRAV_E_HOST_FILE_OPEN;
        }
        const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return DRAV_E_HOST_FILE_OPEN;
        }
        DravFile out(fdopen(fd, "wb"));
        if (!out) {
            close(fd);
            return DRAV_E_HOST_FILE_OPEN;
        }
        uint32_t rc = Pipe(in.get(), out.get(), key);
        if (fclose(out.release()) != 0 && rc == DRAV_OK) {
            rc = DRAV_E_HOST_FILE_WRITE;
        }
        if (rc == DRAV_E_CRYPTO && !encrypt_) {
            remove(out_.c_str());
        }
        return rc;
    }

private:
    uint32_t Pipe(FILE* in, FILE* out, const unsigned char* key) {
        DravCipherCtx ctx(EVP_CIPHER_CTX_new());
        CDravWiped piece;
        CDravWiped result;
        if (!ctx || !piece.Allocate(kFilePiece) || !result.Allocate(kFilePiece + kBlock)) {
            return DRAV_E_MEMORY;
        }
        if (EVP_CipherInit_ex(ctx.get(), EVP_sm4_ecb(), nullptr, key, nullptr, encrypt_) != 1) {
            return DRAV_E_CRYPTO;
        }
        for (;;) {
            const size_t n = fread(piece.data(), 1, piece.size(), in);
            int produced = 0;
            if (n > 0 && EVP_CipherUpdate(ctx.get(), result.data(), &produced, piece.data(),
                                          static_cast<int>(n)) != 1) {
                return DRAV_E_CRYPTO;
            }
            if (!Write(out, result.data(), produced)) {
                return DRAV_E_HOST_FILE_WRITE;
            }
            if (n < piece.size()) {
                break;
            }
        }
        if (ferror(in)) {
            return DRAV_E_HOST_FILE_OPEN;
        }
        int produced = 0;
        if (EVP_CipherFinal_ex(ctx.get(), result.data(), &produced) != 1) {
            return DRAV_E_CRYPTO;
        }
        return Write(out, result.data(), produced) ? DRAV_OK : DRAV_E_HOST_FILE_WRITE;
    }

    static bool Write(FILE* out, const unsigned char* data, int n) {
        return n <= 0 || fwrite(data, 1, static_cast<size_t>(n), out) == static_cast<size_t>(n);
    }

    bool encrypt_;
    std::string in_;
    std::string out_;
};

uint32_t l_file(bool encrypt, const char* path, const unsigned char* key, uint32_t keyLength) {
    if (path == nullptr || !l_keyOk(key, keyLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    return CFileCipher(encrypt, path).Run(key);
}

}  // namespace

uint32_t drav_c_utils_encryptNoPading(uint32_t, const unsigned char* input, uint32_t length,
                                      const unsigned char* key, uint32_t keyLength,
                                      unsigned char* output, uint32_t* outputLength) {
    return l_noPadding(true, input, length, key, keyLength, output, outputLength);
}

uint32_t drav_c_utils_decryptNoPading(uint32_t, const unsigned char* input, uint32_t length,
                                      const unsigned char* key, uint32_t keyLength,
                                      unsigned char* output, uint32_t* outputLength) {
    return l_noPadding(false, input, length, key, keyLength, output, outputLength);
}

uint32_t drav_c_utils_encrypt(uint32_t algorithm, const unsigned char* input, uint32_t length,
                              const unsigned char* key, uint32_t keyLength, unsigned char* output,
                              uint32_t* outputLength) {
    if (!l_argumentsOk(input, length, key, keyLength, output, outputLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    unsigned char* padded = nullptr;
    uint32_t paddedLength = 0;
    if (drav_c_utils_add_P5_padding(input, length, &padded, &paddedLength) != DRAV_OK) {
        return DRAV_E_MEMORY;
    }
    const uint32_t rc = drav_c_utils_encryptNoPading(algorithm, padded, paddedLength, key,
                                                     keyLength, output, outputLength);
    OPENSSL_clear_free(padded, paddedLength);
    return rc;
}

uint32_t drav_c_utils_decrypt(uint32_t, const unsigned char* input, uint32_t length,
                              const unsigned char* key, uint32_t keyLength, unsigned char* output,
                              uint32_t* outputLength) {
    const uint32_t checked = l_blocksOk(input, length, key, keyLength, output, outputLength);
    if (checked != DRAV_OK) {
        return checked;
    }
    CDravWiped plain;
    if (!plain.Allocate(length)) {
        return DRAV_E_MEMORY;
    }
    const uint32_t rc = l_ecb(false, input, length, key, plain.data());
    if (rc != DRAV_OK) {
        return rc;
    }
    const int64_t n = drav_c_utils_checkP5Padding(plain.data(), length);
    if (n < 0) {
        return DRAV_E_PADDING;
    }
    if (*outputLength < n) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    std::copy(plain.data(), plain.data() + n, output);
    *outputLength = static_cast<uint32_t>(n);
    return DRAV_OK;
}

uint32_t drav_c_utils_encryptWithFilePath(const char* path, const char*, uint32_t,
                                          const unsigned char* key, uint32_t keyLength) {
    return l_file(true, path, key, keyLength);
}

uint32_t drav_c_utils_decryptWithFilePath(const char* path, const char*, uint32_t,
                                          const unsigned char* key, uint32_t keyLength) {
    return l_file(false, path, key, keyLength);
}
