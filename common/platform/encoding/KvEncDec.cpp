#include "platform/encoding/KvEncDec.h"

#include "platform/base/KvMem.h"
#include "platform/base/KvOutBuf.h"

namespace {

const char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char b58digits_ordered[] = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

// Checks the text and counts its bytes; false for text that is not Base64.
bool Base64Measure(const char* text, uint32_t length, uint32_t* bytes) {
    const uint32_t last = length % 4 == 0 ? 4 : length % 4;
    if (last == 1) {
        return false;
    }
    const uint32_t finalStart = length - last;
    for (uint32_t i = 0; i < finalStart + 2; ++i) {
        if (GetB64Index(static_cast<unsigned char>(text[i])) < 0) {
            return false;
        }
    }
    // In the last group the third and fourth characters may be "=", the fourth only when
    // the third is one too or a character.
    uint32_t tail = 1;
    const bool third =
        last >= 3 && GetB64Index(static_cast<unsigned char>(text[finalStart + 2])) >= 0;
    const bool thirdPad = last >= 3 && text[finalStart + 2] == '=';
    if (last >= 3 && !third && !thirdPad) {
        return false;
    }
    if (third) {
        tail = 2;
    }
    if (last == 4) {
        const bool fourth = GetB64Index(static_cast<unsigned char>(text[finalStart + 3])) >= 0;
        if ((fourth && !third) || (!fourth && text[finalStart + 3] != '=')) {
            return false;
        }
        if (fourth) {
            tail = 3;
        }
    }
    *bytes = finalStart / 4 * 3 + tail;
    return true;
}

void Base64Write(const char* text, uint32_t length, uint8_t* out, uint32_t bytes) {
    uint32_t acc = 0;
    uint32_t bits = 0;
    uint32_t pos = 0;
    for (uint32_t i = 0; i < length && pos < bytes; ++i) {
        acc = acc << 6 | static_cast<uint32_t>(GetB64Index(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[pos++] = static_cast<uint8_t>(acc >> bits);
        }
    }
}

}  // namespace

char GetB64Char(int32_t value) {
    return value >= 0 && value < 64 ? kB64Alphabet[value] : '=';
}

int32_t GetB64Index(int32_t character) {
    if (character >= 'A' && character <= 'Z') {
        return character - 'A';
    }
    if (character >= 'a' && character <= 'z') {
        return character - 'a' + 26;
    }
    if (character >= '0' && character <= '9') {
        return character - '0' + 52;
    }
    if (character == '+') {
        return 62;
    }
    return character == '/' ? 63 : -1;
}

int32_t KvBase64Encode(const uint8_t* in, int32_t n, char* out, int32_t capacity) {
    if (in == nullptr || out == nullptr || n <= 0 || capacity <= 0) {
        return 0;
    }
    const int64_t chars = (static_cast<int64_t>(n) + 2) / 3 * 4;
    if (chars > 0x7FFFFFFE || capacity < chars + 1) {
        out[0] = '\0';
        return 0;
    }
    int32_t pos = 0;
    for (int32_t i = 0; i < n; i += 3) {
        const int32_t left = n - i;
        const uint32_t b0 = in[i];
        const uint32_t b1 = left > 1 ? in[i + 1] : 0;
        const uint32_t b2 = left > 2 ? in[i + 2] : 0;
        out[pos++] = GetB64Char(static_cast<int32_t>(b0 >> 2));
        out[pos++] = GetB64Char(static_cast<int32_t>((b0 & 3) << 4 | b1 >> 4));
        out[pos++] = left > 1 ? GetB64Char(static_cast<int32_t>((b1 & 15) << 2 | b2 >> 6)) : '=';
        out[pos++] = left > 2 ? GetB64Char(static_cast<int32_t>(b2 & 63)) : '=';
    }
    out[pos] = '\0';
    return pos;
}

uint32_t KvBase64DecodeEx(const char* text, uint32_t length, uint8_t* out, uint32_t* outLength) {
    if (text == nullptr || outLength == nullptr) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t bytes = 0;
    if (length != 0 && !Base64Measure(text, length, &bytes)) {
        return KV_ERR_INVALID_DATA;
    }
    uint32_t room = KV_OK;
    if (!KvOutputRoom(out, bytes, outLength, &room)) {
        return room;
    }
    Base64Write(text, length, out, bytes);
    *outLength = bytes;
    return KV_OK;
}

uint32_t KvBase64Decode(const char* text, uint32_t length, uint8_t* out) {
    if (text == nullptr || out == nullptr || length == 0) {
        return 0;
    }
    // The caller sized the output by the rule above; the bytes never exceed it.
    uint32_t bytes = static_cast<uint32_t>((static_cast<uint64_t>(length) + 3) / 4 * 3);
    if (KvBase64DecodeEx(text, length, out, &bytes) != KV_OK) {
        return 0;
    }
    out[bytes] = 0;
    return bytes;
}

uint32_t KvBase58Encode(const uint8_t* in, uint32_t n, char* out, uint32_t* length) {
    if (in == nullptr || out == nullptr || length == nullptr || n == 0) {
        return KV_ERR_INVALID_PARAM;
    }
    uint32_t zeros = 0;
    while (zeros < n && in[zeros] == 0) {
        ++zeros;
    }
    // log(256) / log(58) is below 1.38.
    const uint64_t digits = static_cast<uint64_t>(n - zeros) * 138 / 100 + 1;
    if (zeros + digits + 1 > 0xFFFFFFFF) {
        return KV_ERR_INVALID_LENGTH;
    }
    const auto size = static_cast<uint32_t>(digits);
    void* buffer = nullptr;
    if (KvMemAlloc(&buffer, nullptr, size) != KV_OK) {
        return KV_ERR_NO_MEMORY;
    }
    auto* buf = static_cast<uint8_t*>(buffer);
    uint32_t high = size - 1;  // digits before it are still zero
    for (uint32_t i = zeros; i < n; ++i) {
        uint32_t carry = in[i];
        uint32_t j = size - 1;
        for (;; --j) {
            carry += 256u * buf[j];
            buf[j] = static_cast<uint8_t>(carry % 58);
            carry /= 58;
            if (j == 0 || (j <= high && carry == 0)) {
                break;
            }
        }
        high = j;
    }
    uint32_t first = 0;
    while (first < size && buf[first] == 0) {
        ++first;
    }
    uint32_t rc = KV_OK;
    if (*length < zeros + size + 1) {
        rc = KV_ERR_BUFFER_TOO_SMALL;
    } else {
        uint32_t pos = 0;
        while (pos < zeros) {
            out[pos++] = '1';
        }
        for (uint32_t j = first; j < size; ++j) {
            out[pos++] = b58digits_ordered[buf[j]];
        }
        out[pos] = '\0';
        *length = pos + 1;
    }
    KvMemSafeClear(buf, size);
    KvMemFree(&buffer);
    return rc;
}
