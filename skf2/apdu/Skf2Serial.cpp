/*
 * Turns the number in a token's serial record into packed decimal digits, and bytes into
 * hexadecimal text. ZQ_GET_BCDSN finds the number behind the record's text and leaves the
 * conversion to Trans2BCD; HextoStr stands apart and shares no state with them.
 */
#include "skf2/apdu/Skf2Serial.h"

#include <cstring>

int Trans2BCD(const uint8_t* bytes, int count, int outCount, uint8_t* out) {
    if (bytes == nullptr || out == nullptr || count < 1 || count > 4 || outCount < 1) {
        return -1;
    }
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    uint8_t bcd[5];
    // Digits come out lowest first, so the array fills from its end. Bytes 4E 61 BC 00 are
    // 12345678, giving 00 12 34 56 78; an outCount of 4 keeps 12 34 56 78.
    for (int i = 4; i >= 0; --i) {
        const uint8_t low = static_cast<uint8_t>(value % 10);
        value /= 10;
        const uint8_t high = static_cast<uint8_t>(value % 10);
        value /= 10;
        bcd[i] = static_cast<uint8_t>((high << 4) | low);
    }
    if (outCount <= 5) {
        memcpy(out, bcd + 5 - outCount, static_cast<size_t>(outCount));
    } else {
        memset(out, 0, static_cast<size_t>(outCount - 5));
        memcpy(out + outCount - 5, bcd, 5);
    }
    return 0;
}

// The caller's text buffer must hold 2n + 1 characters.
int HextoStr(const uint8_t* bytes, char* text, int n) {
    static const char kDigits[] = "0123456789abcdef";
    if (n < 1) {
        text[0] = '\0';
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    text[2 * n] = '\0';
    return 2 * n;
}

int ZQ_GET_BCDSN(zr_handle* h, uint8_t bcd[4]) {
    uint8_t record[ZR_SERIAL_RECORD_LEN];
    if (bcd == nullptr || ZQ_Get_SN(h, record) != 0) {
        return -1;
    }
    // The number must lie whole within the record, behind the text's NUL.
    const void* nul = memchr(record, 0, sizeof(record));
    if (nul == nullptr) {
        return -1;
    }
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(nul) - record) + 1;
    // A NUL too near the record's end would make the four-byte read run past it.
    if (at + 4 > sizeof(record)) {
        return -1;
    }
    return Trans2BCD(record + at, 4, 4, bcd);
}
