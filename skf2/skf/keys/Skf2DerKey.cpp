#include "skf2/skf/keys/Skf2DerKey.h"

#include <cstring>

#include "skf2/base/Skf2Wipe.h"

namespace {

constexpr uint8_t kInteger = 0x02;
constexpr uint8_t kSequence = 0x30;
constexpr uint32_t kExponentField = 4;

// A length field at `in`: its value and the bytes it took, or false.
bool Length(const uint8_t* in, uint32_t available, uint32_t* value, uint32_t* taken) {
    if (available < 1) {
        return false;
    }
    if (in[0] <= 0x80) {
        *value = in[0];
        *taken = 1;
        return true;
    }
    const uint32_t n = in[0] == 0x81 ? 1 : in[0] == 0x82 ? 2 : 0;
    if (n == 0 || available < 1 + n) {
        return false;
    }
    *value = n == 1 ? in[1] : (uint32_t{in[1]} << 8) | in[2];
    *taken = 1 + n;
    return true;
}

// A number's significant bytes: without the leading zero bytes DER or a fixed width adds.
uint32_t Significant(const uint8_t** value, uint32_t count) {
    while (count > 0 && (*value)[0] == 0x00) {
        ++*value;
        --count;
    }
    return count;
}

// A number right-aligned in the first `width` bytes of its field, zeros before it: the card
// takes every part at its fixed width, so a part DER wrote shorter keeps its value.
bool Number(const uint8_t* value, uint32_t count, uint8_t* field, uint32_t width) {
    count = Significant(&value, count);
    if (count > width) {
        return false;
    }
    memset(field, 0, width - count);
    memcpy(field + width - count, value, count);
    return true;
}

}  // namespace

int DecodeDerData(const uint8_t* in, uint32_t available, uint8_t* value, uint32_t capacity,
                  uint32_t* count) {
    uint32_t len = 0;
    uint32_t header = 0;
    if (available < 1 || in[0] != kInteger || !Length(in + 1, available - 1, &len, &header) ||
        len > available - 1 - header || len > capacity) {
        return -1;
    }
    memcpy(value, in + 1 + header, len);
    *count = len;
    return static_cast<int>(1 + header + len);
}

int ZR_DecodePriKey(const uint8_t* der, uint32_t length, CSP_RSA_PRIVATE_KEY* key) {
    Skf2Wipe(key, sizeof(*key));
    uint32_t seqLen = 0;
    uint32_t header = 0;
    if (der == nullptr || length < 2 || der[0] != kSequence || der[1] < 0x81 ||
        !Length(der + 1, length - 1, &seqLen, &header) || 1 + header + seqLen != length) {
        return -1;
    }
    uint8_t* fields[] = {nullptr,         key->modulus, key->publicExponent, key->privateExponent,
                         key->prime1,     key->prime2,  key->exponent1,      key->exponent2,
                         key->coefficient};
    Skf2Secret<2048> value;
    uint32_t at = 1 + header;
    uint32_t bytes = 0;
    bool ok = true;
    for (int i = 0; i < 9 && ok; ++i) {
        uint32_t count = 0;
        const int taken = DecodeDerData(der + at, length - at, value.b, sizeof(value.b), &count);
        ok = taken > 0;
        if (ok) {
            at += static_cast<uint32_t>(taken);
        }
        if (ok && i == 1) {
            // The modulus sets the width of the others: d its own, the CRT parts half of it.
            const uint8_t* modulus = value.b;
            bytes = Significant(&modulus, count);
            ok = bytes == 128 || bytes == 256;
        }
        if (ok && i > 0) {
            const uint32_t width = i == 2 ? kExponentField : i <= 3 ? bytes : bytes / 2;
            ok = Number(value.b, count, fields[i], width);
        }
    }
    if (!ok) {
        Skf2Wipe(key, sizeof(*key));
        return -1;
    }
    key->bits = bytes * 8;
    return 0;
}
