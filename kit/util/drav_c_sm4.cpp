/*
 * Encrypts and decrypts with SM4-ECB, over caller buffers and over host files. The buffer
 * functions check their arguments through the l_ helpers, then hand whole blocks to CEcb, the one
 * place here that calls the cipher core; the last, padded block is built or opened in a CBlock on
 * the stack. The file functions go through l_file into CFileCipher, which feeds the same CEcb
 * piece by piece. No state is kept between calls.
 */
#include "base/drav_c_owners.h"
#include "util/drav_c_sm4.h"

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "base/drav_c_codes.h"
#include "base/drav_c_wiped.h"
#include "gm/base/pkcs7_padding.h"
#include "gm/core/gm_core_sm4.h"
#include "util/drav_c_file.h"

namespace {

constexpr uint32_t kKeyLength = 16;
constexpr uint32_t kBlock = 16;
// A multiple of 16, so across full pieces encryption carries nothing over and decryption carries
// exactly one block.
constexpr size_t kFilePiece = 0x400000;

bool l_keyOk(const unsigned char* key, uint32_t keyLength) {
    return key != nullptr && keyLength == kKeyLength;
}

// SM4-ECB over whole blocks, no padding, on the kit's SM4 core (gm/core). Blocks are
// independent, so any of them may run in any order, and an output may be its input itself.
class CEcb {
public:
    CEcb(bool encrypt, const unsigned char* key) : encrypt_(encrypt), key_(key) {}

    uint32_t Run(const unsigned char* input, size_t length, unsigned char* output) const {
        // The caller must split off any partial block first; nothing is padded or truncated here.
        if (length % kBlock != 0 || length > INT_MAX) {
            return DRAV_E_CRYPTO;
        }
        // Zero blocks succeed without a call to the core. Callers rely on it: a 5-byte plaintext
        // has no whole block before its padded one, and a small file read can leave nothing ready
        // to process.
        return length == 0 || gm::core::Sm4Blocks(encrypt_, input, length, nullptr, key_, output)
                   ? DRAV_OK
                   : DRAV_E_CRYPTO;
    }

private:
    bool encrypt_;
    // Borrowed, not copied: the caller's 16 key bytes must outlive this object.
    const unsigned char* key_;
};

// One block of plaintext on the stack, cleared when it goes.
struct CBlock {
    unsigned char bytes[kBlock];
    // Runs on every return path, early ones included. OPENSSL_cleanse is used since a plain memset
    // on an object about to die may be optimised away.
    ~CBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
};

// Shared by the length functions too, which have no output buffer to check.
bool l_inputOk(const unsigned char* input, uint32_t length, const unsigned char* key,
               uint32_t keyLength) {
    return input != nullptr && length > 0 && l_keyOk(key, keyLength);
}

bool l_argumentsOk(const unsigned char* input, uint32_t length, const unsigned char* key,
                   uint32_t keyLength, const unsigned char* output, const uint32_t* outputLength) {
    return l_inputOk(input, length, key, keyLength) && output != nullptr && outputLength != nullptr;
}

// The checks of a cipher pass over whole blocks.
uint32_t l_blocksOk(const unsigned char* input, uint32_t length, const unsigned char* key,
                    uint32_t keyLength) {
    if (!l_inputOk(input, length, key, keyLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    // Only reached with length above 0, so success also promises at least one whole block, which
    // l_lastBlock depends on.
    return length % kBlock == 0 && length <= INT_MAX ? DRAV_OK : DRAV_E_CRYPTO;
}

uint32_t l_noPadding(bool encrypt, const unsigned char* input, uint32_t length,
                     const unsigned char* key, uint32_t keyLength, unsigned char* output,
                     uint32_t* outputLength) {
    if (!l_argumentsOk(input, length, key, keyLength, output, outputLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (length % kBlock != 0) {
        return DRAV_E_CRYPTO;
    }
    // The word holds the caller's capacity until the cipher has succeeded; on each refusal it
    // keeps that value.
    if (*outputLength < length) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    const uint32_t rc = CEcb(encrypt, key).Run(input, length, output);
    if (rc == DRAV_OK) {
        *outputLength = length;
    }
    return rc;
}

// The ciphertext's length for length bytes of plaintext: one to sixteen bytes of padding.
uint32_t l_paddedLength(const unsigned char* input, uint32_t length, const unsigned char* key,
                        uint32_t keyLength, uint64_t* padded) {
    if (!l_inputOk(input, length, key, keyLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    *padded = (static_cast<uint64_t>(length) / kBlock + 1) * kBlock;
    // The sum is made in 64 bits because padding can pass the 32-bit range: 0xFFFFFFFF bytes give
    // 0x100000000. Ordinary cases: 5 gives 16, 16 gives 32. The value is stored even when it is
    // refused here as above INT_MAX, and drav_c_utils_encrypt compares it with the capacity in
    // that case too.
    return *padded <= INT_MAX ? DRAV_OK : DRAV_E_CRYPTO;
}

// The last block decrypted into last, its padding checked: the plaintext length of the whole.
uint32_t l_lastBlock(const CEcb& ecb, const unsigned char* input, uint32_t length, CBlock& last,
                     uint32_t* plainLength) {
    // Needs a length that passed l_blocksOk; with less than 16 the subtraction would wrap. ECB
    // blocks do not depend on each other, so the last one can be opened without the ones before
    // it.
    if (uint32_t rc = ecb.Run(input + length - kBlock, kBlock, last.bytes)) {
        return rc;
    }
    // The count of data bytes in this block, negative for bad padding. With 32 bytes of input and
    // a last block ending in four bytes of 04, kept is 12 and the whole plaintext is 32 - 16 + 12
    // = 28.
    const int64_t kept = gm::UnpaddedLength(last.bytes, kBlock);
    if (kept < 0) {
        return DRAV_E_PADDING;
    }
    *plainLength = length - kBlock + static_cast<uint32_t>(kept);
    return DRAV_OK;
}

// The file cipher: input path, output path + suffix created exclusively, 4 MiB pieces with
// PKCS#7 padding. Whole blocks go out as they come; the rest waits for the next piece, and
// decryption keeps the last whole block back, as it holds the padding.
class CFileCipher {
public:
    CFileCipher(bool encrypt, const char* path) : encrypt_(encrypt), in_(path) {
        out_ = in_ + (encrypt ? ".enc" : ".dec");
    }

    // Opens the input before creating the output, so an unreadable input leaves no new file
    // behind.
    uint32_t Run(const unsigned char* key) {
        CDravInputFile in(in_.c_str());
        if (!in.Opened()) {
            return DRAV_E_HOST_FILE_OPEN;
        }
        // O_EXCL makes the open fail if the name is already taken, which is what keeps existing
        // files from being overwritten. Mode 0600 limits the new file to its owner.
        const int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            return DRAV_E_HOST_FILE_OPEN;
        }
        DravFile out(fdopen(fd, "wb"));
        if (!out) {
            // Without a stream nothing owns the descriptor yet, so it has to be closed by hand.
            close(fd);
            return DRAV_E_HOST_FILE_OPEN;
        }
        uint32_t rc = Pipe(&in, out.get(), key);
        // fclose flushes what stdio still buffers, so a full disk may show up only here. release()
        // gives up ownership first, so the stream is not closed twice, and an earlier error from
        // Pipe is kept over this one.
        if (fclose(out.release()) != 0 && rc == DRAV_OK) {
            rc = DRAV_E_HOST_FILE_WRITE;
        }
        // Pieces are written before the padding at the end can be checked, so a failed decryption
        // has already put output in the file. The O_EXCL open succeeded, so the name removed is
        // one this call created.
        if (rc == DRAV_E_CRYPTO && !encrypt_) {
            remove(out_.c_str());
        }
        return rc;
    }

private:
    uint32_t Pipe(CDravInputFile* in, FILE* out, const unsigned char* key) {
        CDravWiped buffer;
        // Room for one read plus the bytes held from the previous one, which are never more than a
        // block.
        if (!buffer.Allocate(kFilePiece + kBlock)) {
            return DRAV_E_MEMORY;
        }
        const CEcb ecb(encrypt_, key);
        size_t held = 0;
        for (;;) {
            // New bytes land right behind the held ones, so the buffer always starts on a block
            // boundary of the file.
            const ssize_t n = in->Read(buffer.data() + held, kFilePiece);
            if (n < 0) {
                return DRAV_E_HOST_FILE_OPEN;
            }
            if (n == 0) {
                break;
            }
            const size_t total = held + static_cast<size_t>(n);
            // Encryption holds the partial block, 0 to 15 bytes. Decryption holds a full block
            // when the total is even: 32 bytes give held 16, done 16. If 5 more bytes then arrive,
            // the total is 21, held becomes 5 and the block kept back is processed, as it was not
            // the last.
            held = total % kBlock == 0 && !encrypt_ ? kBlock : total % kBlock;
            const size_t done = total - held;
            if (uint32_t rc = ecb.Run(buffer.data(), done, buffer.data())) {
                return rc;
            }
            if (!Write(out, buffer.data(), done)) {
                return DRAV_E_HOST_FILE_WRITE;
            }
            // When done is 0 the source and destination are the same bytes, which memmove allows
            // and memcpy does not.
            std::memmove(buffer.data(), buffer.data() + done, held);
        }
        CBlock last;
        size_t lastLength = kBlock;
        if (encrypt_) {
            // At most 15 bytes are held here, so there is always room for padding; an empty file
            // becomes one block of padding alone.
            std::memcpy(last.bytes, buffer.data(), held);
            gm::WritePadding(last.bytes, static_cast<uint32_t>(held), kBlock);
            if (uint32_t rc = ecb.Run(last.bytes, kBlock, last.bytes)) {
                return rc;
            }
        } else {
            // An empty file or one whose size is not a multiple of 16 ends with held other than 16
            // and fails without running the cipher.
            const int64_t kept = held == kBlock && ecb.Run(buffer.data(), kBlock, last.bytes) == 0
                                     ? gm::UnpaddedLength(last.bytes, kBlock)
                                     : -1;
            if (kept < 0) {
                return DRAV_E_CRYPTO;
            }
            lastLength = static_cast<size_t>(kept);
        }
        // A last block that was all padding has lastLength 0, which Write accepts.
        return Write(out, last.bytes, lastLength) ? DRAV_OK : DRAV_E_HOST_FILE_WRITE;
    }

    static bool Write(FILE* out, const unsigned char* data, size_t n) {
        return n == 0 || fwrite(data, 1, n, out) == n;
    }

    bool encrypt_;
    std::string in_;
    std::string out_;
};

uint32_t l_file(bool encrypt, const char* path, const unsigned char* key, uint32_t keyLength) {
    // The path is tested before CFileCipher builds a std::string from it, which is undefined for a
    // null pointer.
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

uint32_t drav_c_utils_encrypt(uint32_t, const unsigned char* input, uint32_t length,
                              const unsigned char* key, uint32_t keyLength, unsigned char* output,
                              uint32_t* outputLength) {
    if (!l_argumentsOk(input, length, key, keyLength, output, outputLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    uint64_t padded = 0;
    const uint32_t measured = l_paddedLength(input, length, key, keyLength, &padded);
    // The arguments have passed already, so measured can only report excessive length, and a short
    // capacity is answered before that. For 0x7FFFFFF0 bytes, padded is 0x80000000: a smaller
    // capacity gives DRAV_E_BUFFER_TOO_SMALL, an equal one DRAV_E_CRYPTO.
    if (*outputLength < padded) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    if (measured != DRAV_OK) {
        return measured;
    }
    // Only the last block is padded, on the stack: the whole blocks before it go straight from
    // the input into the output. The tail is taken first, as the output may be the input.
    const uint32_t whole = length - length % kBlock;
    CBlock last;
    // For 20 bytes, whole is 16: 4 bytes are copied here, 12 bytes of padding follow, and the
    // output is 32 bytes.
    std::memcpy(last.bytes, input + whole, length - whole);
    gm::WritePadding(last.bytes, length - whole, kBlock);
    CEcb ecb(true, key);
    uint32_t rc = ecb.Run(input, whole, output);
    if (rc == DRAV_OK) {
        rc = ecb.Run(last.bytes, kBlock, output + whole);
    }
    if (rc == DRAV_OK) {
        *outputLength = static_cast<uint32_t>(padded);
    }
    return rc;
}

uint32_t drav_c_utils_decrypt(uint32_t, const unsigned char* input, uint32_t length,
                              const unsigned char* key, uint32_t keyLength, unsigned char* output,
                              uint32_t* outputLength) {
    if (!l_argumentsOk(input, length, key, keyLength, output, outputLength)) {
        return DRAV_E_INVALID_ARGUMENT;
    }
    if (uint32_t rc = l_blocksOk(input, length, key, keyLength)) {
        return rc;
    }
    CEcb ecb(false, key);
    CBlock last;
    uint32_t plainLength = 0;
    if (uint32_t rc = l_lastBlock(ecb, input, length, last, &plainLength)) {
        return rc;
    }
    // Compared with the plaintext length, not the ciphertext's: 32 bytes that open to 28 need a
    // capacity of 28.
    if (*outputLength < plainLength) {
        return DRAV_E_BUFFER_TOO_SMALL;
    }
    // Nothing is written before the padding is known to be good; the last block's plaintext is
    // already out of the input, so the output may be the input itself.
    const uint32_t head = length - kBlock;
    if (uint32_t rc = ecb.Run(input, head, output)) {
        // Clears blocks that may have been written before the failure, so no partial plaintext is
        // left. When running in place this clears the input's head as well.
        OPENSSL_cleanse(output, head);
        return rc;
    }
    // Copies only the data bytes of the last block, possibly none; its padding never reaches the
    // output.
    std::memcpy(output + head, last.bytes, plainLength - head);
    *outputLength = plainLength;
    return DRAV_OK;
}

uint32_t drav_c_utils_encryptedLength(const unsigned char* input, uint32_t length,
                                      const unsigned char* key, uint32_t keyLength,
                                      uint32_t* cipherLength) {
    uint64_t padded = 0;
    // The input's bytes are not read, only its pointer and length are checked.
    const uint32_t rc = l_paddedLength(input, length, key, keyLength, &padded);
    if (rc == DRAV_OK) {
        *cipherLength = static_cast<uint32_t>(padded);
    }
    return rc;
}

uint32_t drav_c_utils_decryptedLength(const unsigned char* input, uint32_t length,
                                      const unsigned char* key, uint32_t keyLength,
                                      uint32_t* plainLength) {
    if (uint32_t rc = l_blocksOk(input, length, key, keyLength)) {
        return rc;
    }
    CEcb ecb(false, key);
    CBlock last;
    // Costs one block whatever the length, and the decrypted block is cleared with last on return.
    return l_lastBlock(ecb, input, length, last, plainLength);
}

uint32_t drav_c_utils_encryptWithFilePath(const char* path, const char*, uint32_t,
                                          const unsigned char* key, uint32_t keyLength) {
    return l_file(true, path, key, keyLength);
}

uint32_t drav_c_utils_decryptWithFilePath(const char* path, const char*, uint32_t,
                                          const unsigned char* key, uint32_t keyLength) {
    return l_file(false, path, key, keyLength);
}
