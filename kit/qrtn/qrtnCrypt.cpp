/*
 * Encrypts and decrypts whole messages with IDEA, cutting them into chunks and padding or
 * unpadding the final one. CSP_QRTNEncrypt and CSP_QRTNDecrypt check the arguments, walk the
 * message with l_chunkMode and hand each chunk to enc_message_qrtn or dec_message_qrtn, which call
 * the ECB functions. The chunk functions return distinct codes, which the whole-message functions
 * fold into 1. The Crypt_ functions reorder the arguments and fix the key length.
 */
#include "qrtn/qrtnCrypt.h"

#include <cstring>

#include "base/drav_c_wiped.h"
#include "qrtn/idea.h"

namespace {

constexpr uint32_t kBlock = IDEA_BLOCK_SIZE;

// Goes to the multiple of 8 beyond length, so the marker always has room: 0 and 5 give 8, 8 gives
// 16. The sum would overflow for lengths above UINT32_MAX - 8, which CSP_QRTNEncrypt refuses
// beforehand.
uint32_t l_paddedLength(uint32_t length) {
    return length / kBlock * kBlock + kBlock;
}

// How a message of `length` bytes is cut: the chunk starting at `offset` and its mode.
uint32_t l_chunkMode(uint32_t length, uint32_t offset) {
    // 10,000 bytes give a first chunk at 0, a middle one at 4,096 (5,904 left) and a last one at
    // 8,192 (1,808 left). Exactly 8,192 bytes give first and last, so the last chunk is never
    // empty.
    if (length <= QRTN_CHUNK) {
        return QRTN_SINGLE;
    }
    if (offset == 0) {
        return QRTN_FIRST;
    }
    return length - offset > QRTN_CHUNK ? QRTN_MIDDLE : QRTN_LAST;
}

}  // namespace

int enc_message_qrtn(uint32_t mode, const unsigned char* input, uint32_t length,
                     unsigned char* output, uint32_t* outputLength, const unsigned char* key) {
    if (mode == QRTN_FIRST || mode == QRTN_MIDDLE) {
        if (length != QRTN_CHUNK) {
            return QRTN_E_CHUNK_LENGTH;
        }
        // A full chunk is a multiple of the block size, so it is enciphered straight into output.
        ecb_encry_proc(key, input, output, QRTN_CHUNK / kBlock);
        *outputLength = QRTN_CHUNK;
        return 0;
    }
    if (mode != QRTN_LAST && mode != QRTN_SINGLE) {
        return QRTN_E_MODE;
    }
    if (length > QRTN_CHUNK) {
        return QRTN_E_LAST_TOO_LONG;
    }
    // Padding can push the output past the chunk size: 4,096 bytes become 4,104.
    const uint32_t padded = l_paddedLength(length);
    CDravWiped work;
    if (!work.Allocate(padded)) {
        return QRTN_E_MEMORY;
    }
    if (length > 0) {
        std::memcpy(work.data(), input, length);
    }
    work.data()[length] = 0x01;  // the zeros after it come from the allocation
    ecb_encry_proc(key, work.data(), output, padded / kBlock);
    *outputLength = padded;
    return 0;
}

int dec_message_qrtn(uint32_t mode, unsigned char* output, uint32_t* outputLength,
                     const unsigned char* input, uint32_t length, const unsigned char* key) {
    // This comes before the mode checks, so a partial block is reported as such even under an
    // unknown mode.
    if (length % kBlock != 0) {
        return QRTN_E_CIPHER_LENGTH;
    }
    if (mode == QRTN_FIRST || mode == QRTN_MIDDLE) {
        if (length != QRTN_CHUNK) {
            return QRTN_E_CIPHER_LENGTH;
        }
        ecb_decry_proc(key, input, output, QRTN_CHUNK / kBlock);
        *outputLength = QRTN_CHUNK;
        return 0;
    }
    if (mode != QRTN_LAST && mode != QRTN_SINGLE) {
        return QRTN_E_MODE;
    }
    if (length > QRTN_CHUNK) {
        return QRTN_E_LAST_TOO_LONG;
    }
    CDravWiped work;
    if (!work.Allocate(length)) {
        return QRTN_E_MEMORY;
    }
    ecb_decry_proc(key, input, work.data(), length / kBlock);
    // The marker is the last 0x01 within the final block; what follows it is not examined.
    uint32_t end = length;
    // Padding is at most 8 bytes, so the search stays within the final block. For a single block
    // 61 62 63 01 00 00 00 00, end stops at 4 and the plaintext is 3 bytes.
    while (end > 0 && length - end < kBlock && work.data()[end - 1] != 0x01) {
        --end;
    }
    // end == 0 is tested before the byte is read: it covers an empty chunk and keeps end - 1 from
    // wrapping.
    if (end == 0 || length - end >= kBlock || work.data()[end - 1] != 0x01) {
        return QRTN_E_NO_MARKER;
    }
    const uint32_t plain = end - 1;
    if (plain > 0) {
        std::memcpy(output, work.data(), plain);
    }
    *outputLength = plain;
    return 0;
}

int CSP_QRTNEncrypt(unsigned char* output, uint32_t* outputLength, const unsigned char* input,
                    uint32_t length, const unsigned char* key, uint32_t keyLength) {
    // The overflow test must precede l_paddedLength. The capacity is checked here for the whole
    // result, so the loop needs no check of its own.
    if (key == nullptr || keyLength != IDEA_KEY_SIZE || output == nullptr ||
        outputLength == nullptr || (input == nullptr && length > 0) ||
        length > UINT32_MAX - kBlock || *outputLength < l_paddedLength(length)) {
        return 1;
    }
    uint32_t offset = 0;
    for (;;) {
        const uint32_t mode = l_chunkMode(length, offset);
        const uint32_t chunk =
            mode == QRTN_FIRST || mode == QRTN_MIDDLE ? QRTN_CHUNK : length - offset;
        uint32_t written = 0;
        // After a failure, output may hold chunks already written, while *outputLength still has
        // the capacity.
        if (enc_message_qrtn(mode, input + offset, chunk, output + offset, &written, key) != 0) {
            return 1;
        }
        if (mode == QRTN_LAST || mode == QRTN_SINGLE) {
            *outputLength = offset + written;
            return 0;
        }
        offset += chunk;
    }
}

int CSP_QRTNDecrypt(unsigned char* output, uint32_t* outputLength, const unsigned char* input,
                    uint32_t length, const unsigned char* key, uint32_t keyLength) {
    if (key == nullptr || keyLength != IDEA_KEY_SIZE || output == nullptr ||
        outputLength == nullptr || (input == nullptr && length > 0)) {
        return 1;
    }
    const uint32_t capacity = *outputLength;
    uint32_t offset = 0;
    for (;;) {
        // The cut follows the ciphertext length and may differ from the one used to encrypt: a
        // 4,096-byte message was a single chunk there, but its 4,104 bytes are a first and a last
        // chunk here. ECB blocks are independent, so the result is the same.
        const uint32_t mode = l_chunkMode(length, offset);
        const bool whole = mode == QRTN_FIRST || mode == QRTN_MIDDLE;
        const uint32_t chunk = whole ? QRTN_CHUNK : length - offset;
        if (whole) {
            uint32_t written = 0;
            // The subtraction cannot wrap, because each earlier chunk was checked to fit.
            if (capacity - offset < QRTN_CHUNK ||
                dec_message_qrtn(mode, output + offset, &written, input + offset, chunk, key) !=
                    0) {
                return 1;
            }
            offset += chunk;
            continue;
        }
        // The last chunk's plaintext length is known only once it is decrypted.
        CDravWiped last;
        uint32_t written = 0;
        // A buffer of its own takes the padded chunk, so the caller's output needs room for the
        // plaintext only.
        if (!last.Allocate(QRTN_CHUNK) ||
            dec_message_qrtn(mode, last.data(), &written, input + offset, chunk, key) != 0 ||
            capacity - offset < written) {
            return 1;
        }
        if (written > 0) {
            std::memcpy(output + offset, last.data(), written);
        }
        *outputLength = offset + written;
        return 0;
    }
}

int Crypt_Enc_Data_S(const unsigned char* input, uint32_t length, unsigned char* output,
                     uint32_t* outputLength, const unsigned char* key) {
    return CSP_QRTNEncrypt(output, outputLength, input, length, key, IDEA_KEY_SIZE) == 0 ? 0 : 1;
}

int Crypt_Dec_Data_S(const unsigned char* input, uint32_t length, unsigned char* output,
                     uint32_t* outputLength, const unsigned char* key) {
    return CSP_QRTNDecrypt(output, outputLength, input, length, key, IDEA_KEY_SIZE) == 0 ? 0 : 1;
}
