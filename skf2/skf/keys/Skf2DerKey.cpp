#include "Skf2DerKey.h"

#include <cstring>

#include "Skf2Wipe.h"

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

// A number without its leading 00 into a field of `capacity` bytes, left-aligned.
bool Number(const uint8_t* value, uint32_t count, uint8_t* field, uint32_t capacity,
            uint32_t* stored) {
    if (count > 0 && value[0] == 0x00) {
        ++value;
        --count;
    }
    if (count > capacity) {
        return false;
    }
    memcpy(field, value, count);
    *stored = count;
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
    const uint32_t capacities[] = {0, 256, 256, 256, 128, 128, 128, 128, 128};
    Skf2Secret<2048> value;
    uint32_t at = 1 + header;
    uint32_t stored[9] = {};
    bool ok = true;
    for (int i = 0; i < 9 && ok; ++i) {
        uint32_t count = 0;
        const int taken = DecodeDerData(der + at, length - at, value.b, sizeof(value.b), &count);
        ok = taken > 0;
        if (ok) {
            at += static_cast<uint32_t>(taken);
            ok = i == 0 || Number(value.b, count, fields[i], capacities[i], &stored[i]);
        }
    }
    // The exponent right-aligned in its first four bytes.
    if (ok && stored[2] <= kExponentField) {
        uint8_t e[kExponentField] = {};
        memcpy(e + kExponentField - stored[2], key->publicExponent, stored[2]);
        memset(key->publicExponent, 0, stored[2]);
        memcpy(key->publicExponent, e, kExponentField);
    } else {
        ok = false;
    }
    key->bits = stored[1] * 8;
    if (!ok || (key->bits != 1024 && key->bits != 2048)) {
        Skf2Wipe(key, sizeof(*key));
        return -1;
    }
    return 0;
}
